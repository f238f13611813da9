#!/usr/bin/env bash
# quorel eq presets, quorel headphones list|show|guess, quorel correction parse.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

expect "eq presets first" 0 $'Flat\t0 0 0 0 0 0 0 0 0 0' -- sh -c "\"$QUOREL\" eq presets | head -n 1"
expect "eq presets last" 0 $'Late night\t-5 -4 -2 0 1 2 2 0 -2 -3' -- sh -c "\"$QUOREL\" eq presets | tail -n 1"
expect "eq presets count" 0 8 -- sh -c "\"$QUOREL\" eq presets | wc -l"
expect "eq presets json" 0 '{"name":"Bass cut","gains":[-8,-6,-4,-2,0,0,0,0,0,0]}' -- \
  sh -c "\"$QUOREL\" eq presets --json | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)[2], separators=(\",\", \":\")))'"

expect "headphones list count" 0 52 -- sh -c "\"$QUOREL\" headphones list | wc -l"
expect "headphones list first" 0 "AKG K371" -- sh -c "\"$QUOREL\" headphones list | head -n 1"
expect "headphones list json" 0 '{"name":"AKG K371","source":"oratory1990"}' -- \
  sh -c "\"$QUOREL\" headphones list --json | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)[0], separators=(\",\", \":\")))'"

akg='Preamp: -5.6 dB
Filter 1: ON LSC Fc 105 Hz Gain -2.7 dB Q 0.70
Filter 2: ON PK Fc 182 Hz Gain -2.3 dB Q 1.23
Filter 3: ON PK Fc 4038 Hz Gain 5.0 dB Q 3.60
Filter 4: ON PK Fc 67 Hz Gain 3.1 dB Q 1.41
Filter 5: ON PK Fc 1066 Hz Gain -0.8 dB Q 2.57
Filter 6: ON HSC Fc 10000 Hz Gain 2.4 dB Q 0.70
Filter 7: ON PK Fc 5564 Hz Gain -1.6 dB Q 3.89
Filter 8: ON PK Fc 4232 Hz Gain 0.9 dB Q 5.03
Filter 9: ON PK Fc 524 Hz Gain 0.3 dB Q 1.66
Filter 10: ON PK Fc 2048 Hz Gain 0.5 dB Q 4.67'
expect "headphones show" 0 "$akg" -- "$QUOREL" headphones show "AKG K371"
expect "headphones show json" 0 '{"name":"Sennheiser HD 600","preamp":-6.3,"filters":[{"kind":"LSC","frequency":105,"gain":6.5,"q":0.7}' -- \
  sh -c "\"$QUOREL\" headphones show --json 'Sennheiser HD 600' | cut -c 1-102"
expect "headphones show in other case" 0 "$akg" -- "$QUOREL" headphones show "akg k371"
while IFS='|' read -r name input message; do
  expect "headphones show: $name" 1 "" -- "$QUOREL" headphones show "$input"
  expect_err "headphones show: $name message" "quorel: headphones show: $message; 'quorel headphones list' shows the models"
done <<'ROWS'
without maker and space|HD600|unknown model "HD600" (did you mean "Sennheiser HD 600"?)
misspelt|Sony WH-1000XM8|unknown model "Sony WH-1000XM8" (did you mean "Sony WH-1000XM4", "Sony WH-1000XM5" or "Sony WH-1000XM6"?)
a device name|Ada's AirPods Pro|unknown model "Ada's AirPods Pro" (did you mean "Apple AirPods Pro"?)
nothing near|Gramophone|unknown model "Gramophone"
ROWS
expect "headphones show no name" 2 "" -- "$QUOREL" headphones show
unmeasured='# unmeasured: no correction is applied
Preamp: -0.0 dB'
expect "headphones show unmeasured" 0 "$unmeasured" -- sh -c "\"$QUOREL\" headphones show 'Beats Solo 4' | head -n 2"
expect_err "headphones show unmeasured warning" \
  "quorel: warning: headphones show: Beats Solo 4 is unmeasured: its correction is neutral (every gain 0 dB), so choosing it applies no correction"
expect "headphones show unmeasured json" 0 "True" -- \
  sh -c "\"$QUOREL\" headphones show --json 'nothing ear (a)' | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"unmeasured\"])'"
expect "headphones show measured json has no mark" 0 "False" -- \
  sh -c "\"$QUOREL\" headphones show --json 'AKG K371' | python3 -c 'import json,sys; print(\"unmeasured\" in json.load(sys.stdin))'"

expect "headphones guess" 0 "Apple AirPods Pro" -- "$QUOREL" headphones guess "My AirPods Pro"
expect "headphones guess longest" 0 "Beats Studio Buds +" -- "$QUOREL" headphones guess "beats studio buds +"
expect "headphones guess none" 1 "" -- "$QUOREL" headphones guess "Chu"
expect_err "headphones guess none message" 'quorel: headphones guess: no model matches "Chu"'

printf 'Preamp: -5.6 dB\r\nFilter 1: ON LSC Fc 105 Hz Gain -2.7 dB Q 0.70\r\nFilter 2: OFF PK Fc 182 Hz Gain -2.3 dB Q 1.23\r\nFilter 3: ON PK Fc 1e3 Hz Gain +3 dB\r\n' > "$tmp/My Phones.txt"
mine='{"name":"My Phones","preamp":-5.6,"filters":[{"kind":"LSC","frequency":105,"gain":-2.7,"q":0.7},{"kind":"PK","frequency":1000,"gain":3,"q":0.71}]}'
expect "correction parse" 0 "$mine" -- "$QUOREL" correction parse "$tmp/My Phones.txt"
expect_err "correction parse: the switched-off filter" "$tmp/My Phones.txt: line 3 ignored (the filter is switched off): Filter 2: OFF PK"
expect "correction parse stdin" 0 "${mine/My Phones/Custom}" -- sh -c "\"$QUOREL\" correction parse - < \"$tmp/My Phones.txt\""
expect "correction parse --name" 0 "${mine/My Phones/HD 1}" -- "$QUOREL" correction parse --name "HD 1" "$tmp/My Phones.txt"
printf 'Preamp: -5.6 dB\nFilter: ON PK Fc 100 Hz Gain 3 dB Q 1\n' > "$tmp/none.txt"
expect "correction parse nothing" 1 "" -- "$QUOREL" correction parse "$tmp/none.txt"
expect_err "correction parse nothing message" "quorel: correction parse: $tmp/none.txt: no usable filter line"
# Lines left out and filters beyond twelve: warnings, the result as before.
{
  printf 'Preamp: -5.6 dB\n# my notes\nGraphicEQ: 20 -1; 40 -2\nFilter 1: ON LS Fc 105 Hz Gain 3 dB\n'
  printf 'Filter 2: ON HP Fc 20 Hz\nFilter: ON PK Fc 100 Hz Gain 1 dB Q 1\n\n'
  for i in $(seq 1 14); do printf 'Filter %d: ON PK Fc %d00 Hz Gain 1 dB Q 1\n' "$i" "$i"; done
} > "$tmp/mixed.txt"
expect "correction parse with ignored lines" 0 12 -- \
  sh -c "\"$QUOREL\" correction parse \"$tmp/mixed.txt\" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)[\"filters\"]))'"
while IFS= read -r warning; do
  expect_err "correction parse warns: ${warning:0:40}" "quorel: warning: correction parse: $tmp/mixed.txt: $warning"
done <<'ROWS'
line 2 ignored (not a Preamp: or Filter line): # my notes
line 3 ignored (not a Preamp: or Filter line): GraphicEQ: 20 -1; 40 -2
line 4 ignored (type "LS" is not PK, LSC or HSC): Filter 1: ON LS Fc 105 Hz Gain 3 dB
line 5 ignored (type "HP" is not PK, LSC or HSC): Filter 2: ON HP Fc 20 Hz
line 6 ignored (write "Filter 1:" or "Filter", not "Filter:"): Filter: ON PK Fc 100 Hz Gain 1 dB Q 1
only the first 12 filters are used; 2 more dropped (lines 20 and 21)
ROWS
cp "$tmp/err" "$tmp/parse.err"
expect "correction parse warnings, one a line" 0 6 -- wc -l < "$tmp/parse.err"
printf '%s\n' "$akg" > "$tmp/akg.txt"
expect "correction parse, nothing left out: no warning" 0 "" -- sh -c "\"$QUOREL\" correction parse \"$tmp/akg.txt\" 2>&1 >/dev/null"
printf 'Filter 1: ON PK Fc 100 Hz Gain nan dB Q 1\n' > "$tmp/nan.txt"
expect "correction parse NaN" 1 "" -- "$QUOREL" correction parse "$tmp/nan.txt"
expect_err "correction parse NaN message" "filter 1 has a value that is not a finite number"
expect "correction parse missing file" 1 "" -- "$QUOREL" correction parse "$tmp/missing.txt"
expect_err "correction parse missing message" "No such file or directory"
finish
