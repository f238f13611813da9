#!/usr/bin/env bash
# The everyday commands (volume, mute, output, profile, eq, rule, …) against a stand-in mixer on
# the control socket: the request each command line sends, the usage mistakes refused before
# anything is sent (exit 2, with the value and what is accepted), the mixer's refusal passed on
# under the command's name, and the status-bar lines of `mixer status --format … [--follow]`.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_STATE_HOME=
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR/quorel"
socket=$XDG_RUNTIME_DIR/quorel/control

# serve ANSWER [PUSH…]: answers every connection's first line with ANSWER, then sends the PUSH
# lines and closes; until killed. The requests go to $tmp/requests, one a line.
serve() {
  rm -f "$socket" "$tmp/requests"
  : > "$tmp/requests"
  python3 - "$socket" "$tmp/requests" "$@" <<'PY' &
import socket, sys
path, log, answer, pushes = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(path)
s.listen(8)
while True:
    c, _ = s.accept()
    line = b""
    while not line.endswith(b"\n"):
        chunk = c.recv(4096)
        if not chunk:
            break
        line += chunk
    with open(log, "a") as requests:
        requests.write(line.decode())
    c.sendall(answer.encode() + b"\n")
    for push in pushes:
        c.sendall(push.encode() + b"\n")
    c.close()
PY
  server=$!
  for _ in $(seq 100); do [ -S "$socket" ] && return; sleep 0.05; done
  echo "FAIL: the stand-in mixer did not start"
  failures=$((failures + 1))
}
stop() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }

# Each command line and the request it sends (the mixer resolves the names).
serve '{"ok":true,"message":"fine"}'
while IFS='|' read -r args want; do
  [ -z "$args" ] && continue
  : > "$tmp/requests"
  eval "set -- $args"
  expect "$args: answer" 0 "fine" -- "$QUOREL" "$@"
  expect "$args: request" 0 "$want" -- cat "$tmp/requests"
done <<'ROWS'
volume Firefox 50|{"link":"volume?app=Firefox&value=50"}
volume Firefox 50%|{"link":"volume?app=Firefox&value=50"}
volume front +5|{"link":"up?app=front&by=5"}
volume 'Web Browser' -10|{"link":"down?app=Web%20Browser&by=10"}
mute Firefox|{"link":"mute?app=Firefox"}
mute|{"link":"mute?app=front"}
unmute Firefox|{"link":"unmute?app=Firefox"}
toggle-mute Firefox|{"link":"toggle-mute?app=Firefox"}
output Firefox 'USB DAC'|{"link":"output?app=Firefox&device=USB%20DAC"}
output Firefox|{"link":"output?app=Firefox"}
output Firefox Default|{"link":"output?app=Firefox"}
default-output 'Built-in Audio Analog Stereo'|{"link":"mac-output?device=Built-in%20Audio%20Analog%20Stereo"}
mute-all|{"link":"mute-all"}
mute-all off|{"link":"mute-all?value=off"}
mic on|{"link":"mic?value=on"}
sleep 45|{"link":"sleep?minutes=45"}
sleep off|{"link":"sleep?minutes=0"}
quiet auto|{"link":"quiet"}
quiet on|{"link":"quiet?value=on"}
profile apply night|{"link":"profile?name=night"}
profile save 'Late night'|{"configure":{"profile":{"save":"Late night"}}}
profile delete Night|{"configure":{"profile":{"delete":"Night"}}}
profile rename Night Late|{"configure":{"profile":{"rename":["Night","Late"]}}}
eq Firefox --preset 'bass boost'|{"configure":{"app":"Firefox","settings":{"eqPreset":"bass boost"}}}
eq Firefox --flat|{"configure":{"app":"Firefox","settings":{"eqPreset":"Flat"}}}
eq Firefox 3 2 1 0 -1.5 0 0 1 2 +3|{"configure":{"app":"Firefox","settings":{"eq":[3.0,2.0,1.0,0.0,-1.5,0.0,0.0,1.0,2.0,3.0],"eqPreset":"Custom"}}}
eq --system --preset Loudness|{"configure":{"config":{"systemEQPreset":"Loudness"}}}
eq --system -1 0 0 0 0 0 0 0 0 1|{"configure":{"config":{"systemEQ":[-1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0],"systemEQPreset":"Custom"}}}
mono Firefox on|{"configure":{"app":"Firefox","settings":{"mono":true}}}
auto-level Firefox off|{"configure":{"app":"Firefox","settings":{"autoLevel":false}}}
spike-guard Firefox on|{"configure":{"app":"Firefox","settings":{"spikeGuard":true}}}
balance Firefox -0.5|{"configure":{"app":"Firefox","settings":{"balance":-0.5}}}
balance Firefox left|{"configure":{"app":"Firefox","settings":{"balance":-1.0}}}
correction 'USB DAC' 'sennheiser hd 600'|{"configure":{"device":"USB DAC","rule":{"headphone":"sennheiser hd 600"},"merge":true}}
correction 'USB DAC' none|{"configure":{"device":"USB DAC","rule":{"headphone":""},"merge":true}}
correction 'USB DAC' auto|{"configure":{"device":"USB DAC","rule":{"headphone":null},"merge":true}}
rule 'USB DAC' --max-volume 60 --profile Night|{"configure":{"device":"USB DAC","rule":{"maxVolume":60,"profile":"Night"},"merge":true}}
rule Speakers --max-volume off|{"configure":{"device":"Speakers","rule":{"maxVolume":null},"merge":true}}
rule Speakers --remove|{"configure":{"device":"Speakers","rule":null}}
remote on|{"configure":{"config":{"remote":true}}}
hearing off|{"configure":{"config":{"hearing":false}}}
ducking on --level 20|{"configure":{"config":{"ducking":true,"duckLevel":20}}}
ROWS

# An imported correction: the CLI reads the file (or standard input) and sends its text.
printf 'Preamp: -6.1 dB\nFilter 1: ON PK Fc 1000 Hz Gain -12 dB Q 1\n' > "$tmp/My HD 600.txt"
printf 'Preamp: -6.1 dB\n# no filter here\n' > "$tmp/none.txt"
head -c 20000 /dev/zero | tr '\0' ' ' > "$tmp/big.txt"
text='Preamp: -6.1 dB\nFilter 1: ON PK Fc 1000 Hz Gain -12 dB Q 1\n'
while IFS='|' read -r args want; do
  [ -z "$args" ] && continue
  : > "$tmp/requests"
  eval "set -- $args"
  expect "$args: answer" 0 "fine" -- sh -c '"$0" "$@" < "'"$tmp/My HD 600.txt"'"' "$QUOREL" "$@"
  expect "$args: request" 0 "$want" -- cat "$tmp/requests"
done <<ROWS
correction 'USB DAC' --file '$tmp/My HD 600.txt'|{"configure":{"correction":{"import":{"name":"My HD 600","text":"$text"}},"device":"USB DAC"}}
correction --file '$tmp/My HD 600.txt' --name 'HD 600 mine'|{"configure":{"correction":{"import":{"name":"HD 600 mine","text":"$text"}}}}
correction Speakers --file -|{"configure":{"correction":{"import":{"name":"Custom","text":"$text"}},"device":"Speakers"}}
correction remove 'my hd 600'|{"configure":{"correction":{"remove":"my hd 600"}}}
ROWS

# An import that cannot be read or holds nothing: exit 1, the file named, nothing sent.
: > "$tmp/requests"
while IFS='|' read -r args message; do
  [ -z "$args" ] && continue
  eval "set -- $args"
  expect "$args: refused" 1 "" -- "$QUOREL" "$@"
  expect_err "$args: message" "$message"
done <<ROWS
correction Speakers --file '$tmp/none.txt'|quorel: correction: $tmp/none.txt holds no filter line ("Filter 1: ON PK Fc 1000 Hz Gain -3 dB Q 1"); nothing imported
correction Speakers --file '$tmp/missing.txt'|quorel: correction: cannot read $tmp/missing.txt: No such file or directory; nothing imported
correction Speakers --file '$tmp/big.txt'|quorel: correction: $tmp/big.txt is larger than 16 KiB, more than a correction's text (about 1 KiB); nothing imported
correction Speakers --file '$tmp'|quorel: correction: cannot read $tmp: not a regular file; nothing imported
ROWS
expect "nothing was sent for the files" 0 "" -- cat "$tmp/requests"

# Mistakes refused before asking the mixer: exit 2, the value and what is accepted.
: > "$tmp/requests"
while IFS='|' read -r args message; do
  [ -z "$args" ] && continue
  eval "set -- $args"
  expect "$args: refused" 2 "" -- "$QUOREL" "$@"
  expect_err "$args: message" "$message"
done <<'ROWS'
volume Firefox loud|quorel: volume: LEVEL "loud" is not a volume: give 0 to 200, or +N / -N to change it by N
volume Firefox 250|quorel: volume: LEVEL "250" is not a volume
sleep soon|quorel: sleep: MINUTES "soon" is not a number of minutes: give 0 or more, or off
quiet maybe|expected "on", "off" or "auto", got "maybe"
eq Firefox|quorel: eq: give one of --preset NAME, ten gains in dB or --flat
eq --preset Rock|quorel: eq: give an application (or --system)
eq Firefox 1 2 3|quorel: eq: expected 10 gains (32 Hz to 16 kHz), got 3
eq Firefox 1 2 3 4 5 6 7 8 9 13|quorel: eq: gain 10 "13" is not a number of dB from -12 to 12
eq Firefox --flat --preset Rock|quorel: eq: give one of --preset NAME, ten gains in dB or --flat
balance Firefox 2|quorel: balance: BALANCE "2" is not from -1 (left) to 1 (right)
mono Firefox maybe|expected "on" or "off", got "maybe"
rule Speakers|quorel: rule: give --max-volume, --profile or --remove
rule Speakers --max-volume 300|quorel: rule: --max-volume "300" is not 0 to 200 or off
correction Speakers|quorel: correction: give an output DEVICE and a MODEL, auto or none, or --file FILE
correction Speakers 'AKG K371' --file x.txt|quorel: correction: give either a MODEL or --file FILE, not both
correction Speakers auto --name Mine|quorel: correction: --name goes with --file FILE
ducking on --level 120|quorel: ducking: --level: expected a whole number from 0 to 100, got "120"
remote|quorel: remote: give on or off, or one of its verbs (quorel remote --help)
ROWS
expect "nothing was sent for the mistakes" 0 "" -- cat "$tmp/requests"
stop

# The mixer's refusal, passed on under the command's name (exit 1).
serve '{"ok":false,"error":"unknown output device: Headphones — outputs are: \"Speakers\" (alsa_output.pci)"}'
expect "refused output" 1 "" -- "$QUOREL" output Firefox Headphones
expect_err "refusal message" 'quorel: output: unknown output device: Headphones — outputs are: "Speakers" (alsa_output.pci)'
stop

# profile list and the status-bar lines from a status document.
status='{"connected":true,"applications":[{"id":"org.mozilla.firefox","name":"Firefox","volume":80,"effectiveVolume":80,"muted":false,"playing":true,"streams":[]},{"id":"org.example.Radio","name":"Radio","volume":50,"effectiveVolume":40,"muted":true,"playing":false,"streams":[]}],"front":"org.mozilla.firefox","outputs":[{"id":40,"name":"alsa_output.usb","description":"USB DAC","default":true}],"inputs":[],"profiles":["Day","Night"],"activeProfile":"Night","sleep":{"minutesLeft":25,"end":"2026-01-01T23:00:00Z","level":1},"quiet":{"active":true,"schedule":"22:00–07:00","cap":40}}'
serve "{\"ok\":true,\"status\":$status}"
expect "profile list" 0 "  Day
* Night" -- "$QUOREL" profile list
expect "waybar" 0 '{"text":"Firefox 80% · sleep 25 min · quiet","tooltip":"▸ Firefox: 80%\n  Radio: muted\nOutput: USB DAC\nSleep timer: 25 min left\nQuiet hours: on, schedule 22:00–07:00\nProfile: Night","class":["sleep","quiet"],"percentage":80}' \
  -- "$QUOREL" mixer status --format waybar
expect "i3blocks" 0 "Firefox 80% · sleep 25 min · quiet
80%" -- "$QUOREL" mixer status --format i3blocks
expect "text unchanged by the formats" 0 "Profiles: Day Night (active)" -- sh -c "'$QUOREL' mixer status | grep '^Profiles'"
expect "follow without a line format" 2 "" -- "$QUOREL" mixer status --follow
stop

# --follow: a line at once, one per status that reads differently, exit 1 when the mixer goes.
muted=${status/\"volume\":80,\"effectiveVolume\":80,\"muted\":false/\"volume\":80,\"effectiveVolume\":80,\"muted\":true}
serve "{\"ok\":true,\"status\":$status}" "{\"status\":$status}" '{"levels":{"x":0.5}}' "{\"status\":$muted}"
expect "follow" 1 "Firefox 80% · sleep 25 min · quiet
Firefox muted · sleep 25 min · quiet" -- "$QUOREL" mixer status --format i3blocks --follow
expect_err "follow ends with the mixer" "quorel: mixer status: the mixer stopped"
expect "follow request" 0 '{"subscribe":{"levels":false}}' -- cat "$tmp/requests"
stop

# Completion: the running mixer's names; nothing, quickly, without one.
serve "{\"ok\":true,\"status\":${status%\}},\"corrections\":[{\"name\":\"My HD 600\",\"preamp\":-6.1,\"filters\":10}]}}"
expect "complete applications" 0 "org.mozilla.firefox
org.example.Radio
Firefox
Radio" -- "$QUOREL" __complete volume ''
expect "complete outputs" 0 "USB DAC" -- "$QUOREL" __complete output Firefox U
expect "complete profiles" 0 "Night" -- "$QUOREL" __complete profile apply N
expect "complete imported corrections" 0 "My HD 600" -- "$QUOREL" __complete correction remove M
expect "complete a model: imported and built-in" 0 "My HD 600
Moondrop Chu" -- "$QUOREL" __complete correction 'USB DAC' M
expect "correction list" 0 "My HD 600	10 filters" -- "$QUOREL" correction list
expect "imported corrections in the status" 0 'Imported corrections: "My HD 600" (10 filters)' -- \
  sh -c "'$QUOREL' mixer status | grep '^Imported'"
expect "complete eq: verbs and applications" 0 "presets
org.mozilla.firefox
org.example.Radio
Firefox
Radio" -- "$QUOREL" __complete eq ''
stop
rm -f "$socket"
expect "complete without a mixer" 0 "" -- "$QUOREL" __complete volume ''
finish
