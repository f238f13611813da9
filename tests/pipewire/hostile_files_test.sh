#!/usr/bin/env bash
# Files in the place of the mixer's configuration that would block its reader or fill its memory:
# a FIFO and a link to /dev/zero, at start and while it runs, and a file over the size limit. The
# mixer keeps answering at once, its memory stays bounded, the file is never written over, at start
# the streams are left alone until a good file comes, and a good file is followed again afterwards. Every wait is bounded (10 s, or 1 s for an answer).
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
config=$XDG_CONFIG_HOME/quorel/config.json
mkdir -p "$(dirname "$config")"
mkfifo "$config"

answers_at_once() { timeout "$(pw_answer_seconds)" "$QUOREL" mixer status >/dev/null; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$MIXER_PID/status"; }
rss_bounded() { [ "$(rss_kib)" -lt $((rss_start + 16384)) ]; }
logged_times() { [ "$(grep -cF -- "$1" "$PW_ROOT/mixer.log")" -ge "$2" ]; }
props_are() { [ "$(pw_props "$1")" = "$2" ]; }
a_listed() { "$QUOREL" mixer status --json | grep -q '"id":"org.example.A"'; }
refused="$config: cannot be read (not a regular file)"

mixer_start || exit 1
rss_start=$(rss_kib)
pw_check "a FIFO at start: the mixer answers within 1 s" answers_at_once
pw_check "a FIFO at start is reported with its path and reason" mixer_logged "$refused; every stream is left as it is"
pw_play org.example.A 440
pw_eventually "A is listed" a_listed
# Without a usable configuration the streams are left alone and commands are refused.
pw_check "a command is refused" sh -c "! '$QUOREL' open 'quorel://volume?app=org.example.A&value=50' 2>/dev/null"
pw_check "A's stream is left as it is" props_are org.example.A "1 false"
pw_check "the FIFO is left as it is" test -p "$config"
rm "$config"
printf '{"apps":{"org.example.A":{"volume":50}}}\n' > "$config.new" && mv "$config.new" "$config"
pw_eventually "a good file in its place is followed: A at 50 %" props_are org.example.A "0.25 false"

# While it runs: a link to /dev/zero, then a FIFO again, then a file over 1 MiB.
rm "$config" && ln -s /dev/zero "$config"
pw_eventually "a link to /dev/zero is refused, the running configuration kept" \
  logged_times "$refused; the running configuration is kept" 1
pw_check "the mixer answers within 1 s" answers_at_once
pw_check "a command" "$QUOREL" open 'quorel://volume?app=org.example.A&value=60'
pw_eventually "A at 60 %" props_are org.example.A "0.36 false"
pw_eventually "the change is not saved over the link" mixer_logged "not saving the configuration"
pw_check "the link is left as it is" test -L "$config"
pw_check "memory stays bounded" rss_bounded

rm "$config" && mkfifo "$config"
pw_eventually "a FIFO while running is refused" logged_times "$refused; the running configuration is kept" 2
pw_check "the mixer answers within 1 s" answers_at_once
pw_check "a command" "$QUOREL" open 'quorel://volume?app=org.example.A&value=70'
pw_eventually "A at 70 %" props_are org.example.A "0.49 false"
pw_check "the FIFO is left as it is" test -p "$config"

rm "$config"
head -c $((2 << 20)) /dev/zero | tr '\0' ' ' > "$config.new" && mv "$config.new" "$config"
pw_eventually "a file over the limit is refused unread" mixer_logged "$config: cannot be read (larger than the size limit)"
pw_check "memory stays bounded" rss_bounded
pw_check "the large file is left as it is" [ "$(stat -c %s "$config")" = $((2 << 20)) ]

# A good file is followed again, and changes are saved into it.
printf '{"apps":{"org.example.A":{"volume":20}}}\n' > "$config.new" && mv "$config.new" "$config"
pw_eventually "a good file is followed again" props_are org.example.A "0.04 false"
pw_check "a command" "$QUOREL" open 'quorel://volume?app=org.example.A&value=30'
pw_eventually "and saved into it" grep -q '"volume": 30' "$config"
pw_check "the mixer stops cleanly" mixer_stop TERM
[ "$PW_FAILURES" -eq 0 ] || { echo "--- mixer log"; cat "$PW_ROOT/mixer.log"; }
pw_finish
