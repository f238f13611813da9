#!/usr/bin/env bash
# quorel hearing report.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

cat > "$tmp/log.json" <<'JSON'
{"days": {"2024-03-01": {"listening": 7500, "loud": 7200, "peak": 86.5},
          "2024-03-05": {"listening": 600, "loud": 0, "peak": 60},
          "2024-03-07": {"listening": 3660, "loud": 7200, "peak": 83},
          "2024-02-29": {"listening": 99999, "loud": 99999, "peak": 99}}}
JSON

expect "report text" 0 "Today 2024-03-07 (Europe/Berlin): 1h 1m listening, dose 5.0% of the weekly allowance, peak 83.0 dB

Last seven days (each █ is 1% of the weekly allowance):
  2024-03-01  2h 5m     █████
  2024-03-02  0m
  2024-03-03  0m
  2024-03-04  0m
  2024-03-05  10m
  2024-03-06  0m
  2024-03-07  1h 1m     █████

Weekly dose: 10.0% of the allowance (40 hours at 80 dB)" -- \
  "$QUOREL" hearing report "$tmp/log.json" --at 2024-03-07T12:00:00Z --time-zone Europe/Berlin

# One point in time, two zones: a different today and week.
expect "report json" 0 '{"at":"2024-03-06T23:30:00Z","timeZone":"America/New_York","today":{"day":"2024-03-06","listening":0,"loud":0,"peak":0,"dose":0},"week":[{"day":"2024-02-29","listening":99999,"loud":99999,"peak":99,"dose":0.6944375},{"day":"2024-03-01","listening":7500,"loud":7200,"peak":86.5,"dose":0.05},{"day":"2024-03-02","listening":0,"loud":0,"peak":0,"dose":0},{"day":"2024-03-03","listening":0,"loud":0,"peak":0,"dose":0},{"day":"2024-03-04","listening":0,"loud":0,"peak":0,"dose":0},{"day":"2024-03-05","listening":600,"loud":0,"peak":60,"dose":0},{"day":"2024-03-06","listening":0,"loud":0,"peak":0,"dose":0}],"weeklyDose":0.7444375}' -- \
  "$QUOREL" hearing report "$tmp/log.json" --at 2024-03-07T00:30:00+01:00 --time-zone America/New_York --json
expect "report, other zone" 0 "Today 2024-03-07 (Asia/Tokyo): 1h 1m listening, dose 5.0% of the weekly allowance, peak 83.0 dB" -- \
  sh -c "\"$QUOREL\" hearing report \"$tmp/log.json\" --at 2024-03-07T00:30:00+01:00 --time-zone Asia/Tokyo | head -n 1"

# A dose beyond the bar's width, read from standard input.
expect "long bar" 0 "  2024-03-07  40h       ██████████████████████████████████████████████████+" -- \
  sh -c "echo '{\"days\":{\"2024-03-07\":{\"listening\":144000,\"loud\":144000,\"peak\":80}}}' | \"$QUOREL\" hearing report - --at 2024-03-07T12:00:00Z --time-zone UTC | grep '^  2024-03-07'"
expect "partial blocks" 0 "  2024-03-07  1h        ▍" -- \
  sh -c "echo '{\"days\":{\"2024-03-07\":{\"listening\":3600,\"loud\":540,\"peak\":81}}}' | \"$QUOREL\" hearing report - --at 2024-03-07T12:00:00Z --time-zone UTC | grep '^  2024-03-07'"

# Impossible totals are shown as stored, marked, and warned about; long figures keep their "%".
# Each row: the day's totals, its line in the report, the weekly line.
rows=(
  '"listening":-9223372036854775808,"loud":-9223372036854775808,"peak":80|  2024-03-07  -9.223e+18 s (impossible) dose -6405119470038039.0% (impossible)|Weekly dose: -6405119470038039.0% (impossible) of the allowance (40 hours at 80 dB)'
  '"listening":-30,"loud":0,"peak":40|  2024-03-07  -30.0 s (impossible)|Weekly dose: 0.0% (impossible) of the allowance (40 hours at 80 dB)'
  '"listening":1e300,"loud":1e300,"peak":80|  2024-03-07  1.000e+300 s (impossible) dose 6.944e+296% (impossible)|Weekly dose: 6.944e+296% (impossible) of the allowance (40 hours at 80 dB)'
  '"listening":3600,"loud":1e20,"peak":80|  2024-03-07  1h        ██████████████████████████████████████████████████+|Weekly dose: 69444444444444448.0% of the allowance (40 hours at 80 dB)'
)
for row in "${rows[@]}"; do
  IFS='|' read -r totals day weekly <<< "$row"
  printf '{"days":{"2024-03-07":{%s}}}' "$totals" > "$tmp/odd.json"
  expect "odd totals, day: $totals" 0 "$day" -- \
    sh -c "\"$QUOREL\" hearing report \"$tmp/odd.json\" --at 2024-03-07T12:00:00Z --time-zone UTC | grep '^  2024-03-07'"
  expect "odd totals, week: $totals" 0 "$weekly" -- \
    sh -c "\"$QUOREL\" hearing report \"$tmp/odd.json\" --at 2024-03-07T12:00:00Z --time-zone UTC | grep '^Weekly'"
done
printf '{"days":{"2024-03-07":{"listening":-30,"loud":0,"peak":40},"2024-03-01":{"listening":-1,"loud":0,"peak":40}}}' > "$tmp/odd.json"
expect "impossible day in JSON" 0 'true' -- sh -c "\"$QUOREL\" hearing report \"$tmp/odd.json\" --at 2024-03-07T12:00:00Z --time-zone UTC --json | grep -o '\"day\":\"2024-03-07\"[^}]*\"impossible\":true' | head -n 1 | grep -o 'true\$'"
expect "impossible days warning" 0 "" -- sh -c "\"$QUOREL\" hearing report \"$tmp/odd.json\" --at 2024-03-07T12:00:00Z --time-zone UTC >/dev/null"
expect_err "impossible days warning text" "quorel: warning: hearing report: $tmp/odd.json: impossible totals (negative, or beyond 2^63 minutes) on 2024-03-01, 2024-03-07; shown as stored"

printf '{"days":{"2024-03-07":{"listening":1,"loud":"x","peak":0}}}' > "$tmp/bad.json"
expect "undecodable log" 1 "" -- "$QUOREL" hearing report "$tmp/bad.json" --time-zone UTC
expect_err "undecodable log path" 'days["2024-03-07"].loud: expected a number, got a string'
expect "no days" 1 "" -- "$QUOREL" hearing report - --time-zone UTC <<< '{}'
expect "missing log" 1 "" -- "$QUOREL" hearing report "$tmp/none.json" --time-zone UTC
expect_err "missing log message" "No such file or directory"
expect "unknown zone" 2 "" -- "$QUOREL" hearing report "$tmp/log.json" --time-zone Mars/Olympus
expect_err "unknown zone message" 'quorel: hearing report: --time-zone: unknown time zone "Mars/Olympus"'
expect "bad --at" 2 "" -- "$QUOREL" hearing report "$tmp/log.json" --at 2024-03-07 --time-zone UTC
expect_err "bad --at message" '--at: expected an RFC 3339 point in time'
# Without LOG: the mixer's log in $XDG_STATE_HOME/quorel/hearing.json.
mkdir -p "$tmp/state/quorel"
expect "no log yet" 1 "" -- env XDG_STATE_HOME="$tmp/state" "$QUOREL" hearing report --time-zone UTC
expect_err "no log yet message" "quorel: hearing report: no hearing log yet at $tmp/state/quorel/hearing.json"
cp "$tmp/log.json" "$tmp/state/quorel/hearing.json"
expect "the mixer's log by default" 0 "Today 2024-03-07 (Europe/Berlin): 1h 1m listening, dose 5.0% of the weekly allowance, peak 83.0 dB" -- \
  sh -c "XDG_STATE_HOME='$tmp/state' \"$QUOREL\" hearing report --at 2024-03-07T12:00:00Z --time-zone Europe/Berlin | head -n 1"
finish
