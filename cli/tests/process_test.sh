#!/usr/bin/env bash
# quorel process: audio files through the stream processor.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

# Little-endian integers as bytes.
le16() { printf "$(printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)))"; }
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }
# header FORMAT CHANNELS BITS FRAMES: a WAV header at 48000 Hz (FORMAT 1 integer, 3 float).
header() {
  local format=$1 ch=$2 bits=$3 frames=$4
  local align=$((ch * bits / 8))
  printf 'RIFF'; le32 $((36 + frames * align)); printf 'WAVEfmt '; le32 16; le16 "$format"; le16 "$ch"; le32 48000
  le32 $((48000 * align)); le16 "$align"; le16 "$bits"; printf 'data'; le32 $((frames * align))
}
# wav FILE CHANNELS FRAMES SAMPLE [SAMPLE2]: 16-bit PCM at 48000 Hz; frames alternate between
# SAMPLE and SAMPLE2 (default: SAMPLE) every 24 frames, all channels alike.
wav() {
  local file=$1 ch=$2 frames=$3 a=$4 b=${5:-$4}
  local i c sa sb
  sa=$(le16 "$a" | od -An -tx1 | tr -d ' \n'); sb=$(le16 "$b" | od -An -tx1 | tr -d ' \n')
  {
    header 1 "$ch" 16 "$frames"
    for ((i = 0; i < frames; i++)); do
      for ((c = 0; c < ch; c++)); do
        if (((i / 24) % 2)); then printf "\\x${sb:0:2}\\x${sb:2:2}"; else printf "\\x${sa:0:2}\\x${sa:2:2}"; fi
      done
    done
  } > "$file"
}
# noise FILE FRAMES [FORMAT BITS]: stereo noise at full scale from a fixed seed (16-bit PCM by default).
noise() {
  { header "${3:-1}" 2 "${4:-16}" "$2"
    python3 -c "import random, sys; r = random.Random(1); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($2 * ${4:-16} // 4)))"
  } > "$1"
}
# A stereo 32-bit float WAV: 960 frames of 0.125 (bytes 00 00 00 3e).
{ header 3 2 32 960; for ((i = 0; i < 1920; i++)); do printf '\x00\x00\x00\x3e'; done; } > "$tmp/float.wav"
# Numbers in a JSON object: field FIELD
field() { python3 -c "import json, sys; print(json.load(sys.stdin)['$1'])"; }

wav "$tmp/square.wav" 2 960 $((0x8000)) $((0x7fff))  # -1 and 32767/32768
wav "$tmp/quiet.wav" 2 960 $((0x1000))                # 0.125
wav "$tmp/mono.wav" 1 480 $((0x1000))
wav "$tmp/three.wav" 3 10 0
wav "$tmp/tone.wav" 2 4800 $((0x2000)) $((0xe000))    # a 1 kHz square at ±0.25 for 0.1 s
noise "$tmp/noise.wav" 70001                          # longer than one read of 65536 frames

expect "full-scale square limited to the ceiling" 0 \
  '{"frames":960,"sampleRate":48000,"peakLeft":0.98,"peakRight":0.98,"reduction":0.98,"clipped":0}' -- \
  "$QUOREL" process "$tmp/square.wav" "$tmp/out.wav" --stats
expect "output is a WAV file" 0 "RIFF" -- head -c 4 "$tmp/out.wav"
expect "quiet signal passes" 0 \
  '{"frames":960,"sampleRate":48000,"peakLeft":0.125,"peakRight":0.125,"reduction":1,"clipped":0}' -- \
  "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --stats
expect "unity leaves the samples alone" 0 "" -- cmp "$tmp/quiet.wav" "$tmp/out.wav"
expect "mono in, mono out" 0 \
  '{"frames":480,"sampleRate":48000,"peakLeft":0.125,"peakRight":0.125,"reduction":1,"clipped":0}' -- \
  "$QUOREL" process "$tmp/mono.wav" "$tmp/mono-out.wav" --stats
expect "mono header" 0 "0100" -- sh -c "od -An -tx1 -j22 -N2 '$tmp/mono-out.wav' | tr -d ' \n'"
expect "extension asks for FLAC" 0 "fLaC" -- sh -c "'$QUOREL' process '$tmp/quiet.wav' '$tmp/out.flac' && head -c 4 '$tmp/out.flac'"
expect "--format asks ahead of the extension" 0 "FORM" -- \
  sh -c "'$QUOREL' process '$tmp/quiet.wav' '$tmp/out.x' --format aiff && head -c 4 '$tmp/out.x'"
expect "float samples pass unchanged" 0 "" -- \
  bash -c "'$QUOREL' process '$tmp/float.wav' '$tmp/float-out.wav' && cmp <(tail -c 7680 '$tmp/float.wav') <(tail -c 7680 '$tmp/float-out.wav')"

# The samples read and written straight (WAV, AIFF) and through libsndfile (FLAC) agree.
"$QUOREL" process "$tmp/quiet.wav" "$tmp/via.flac" && "$QUOREL" process "$tmp/via.flac" "$tmp/from-flac.wav"
expect "FLAC and back" 0 "" -- cmp "$tmp/quiet.wav" "$tmp/from-flac.wav"
"$QUOREL" process "$tmp/quiet.wav" "$tmp/via.aiff" && "$QUOREL" process "$tmp/via.aiff" "$tmp/from-aiff.wav"
expect "big-endian AIFF and back" 0 "" -- cmp "$tmp/quiet.wav" "$tmp/from-aiff.wav"

# Block size does not change the output while no level detector acts on it, also across reads.
chain=(--eq "Bass boost" --system-eq 1,2,-3 --balance 0.3 --volume 80 --headphone "Sennheiser HD 600")
for input in square noise; do
  "$QUOREL" process "$tmp/$input.wav" "$tmp/$input-512.wav" "${chain[@]}"
  for block in 7 1000 65536 1048576; do
    "$QUOREL" process "$tmp/$input.wav" "$tmp/$input-b.wav" "${chain[@]}" --block "$block"
    expect "$input: blocks of $block and 512 agree" 0 "" -- cmp "$tmp/$input-512.wav" "$tmp/$input-b.wav"
  done
done
expect "differs from the input" 1 "" -- sh -c "cmp -s '$tmp/square.wav' '$tmp/square-512.wav'"
printf 'Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 4 dB Q 1\n' > "$tmp/corr.txt"
expect "correction file, mono, auto level, spike guard" 0 "" -- \
  "$QUOREL" process "$tmp/square.wav" "$tmp/c.wav" --correction "$tmp/corr.txt" --mono --auto-level --spike-guard

# Option ranges: refused with the range, the boundaries taken.
while IFS='|' read -r name args message; do
  # shellcheck disable=SC2086  # the arguments are words
  expect "range: $name" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" $args
  expect_err "range: $name message" "quorel: process: $message"
done <<'ROWS'
volume above|--volume 300|--volume: expected a whole number from 0 to 200, got "300"
volume below|--volume -1|--volume: expected a whole number from 0 to 200, got "-1"
volume not whole|--volume 50.5|--volume: expected a whole number from 0 to 200, got "50.5"
balance above|--balance 2|--balance: expected a number from -1 to 1, got "2"
balance below|--balance -1.5|--balance: expected a number from -1 to 1, got "-1.5"
balance not a number|--balance nan|--balance: expected a number from -1 to 1, got "nan"
block of 0|--block 0|--block: expected a whole number from 1 to 1048576, got "0"
block too large|--block 1048577|--block: expected a whole number from 1 to 1048576, got "1048577"
block not a number|--block x|--block: expected a whole number from 1 to 1048576, got "x"
rate too low|--rate 10|--rate: expected a whole number from 1000 to 768000, got "10"
eq gain above|--eq 20,0|--eq: gain 20 dB of band 1 (32 Hz) is outside -12 to 12 dB
system eq gain below|--system-eq 0,0,-12.5|--system-eq: gain -12.5 dB of band 3 (125 Hz) is outside -12 to 12 dB
eleven gains|--system-eq 1,1,1,1,1,1,1,1,1,1,1|--system-eq: "1,1,1,1,1,1,1,1,1,1,1" has 11 gains; the equaliser has 10 bands
not a list|--eq 1,x|--eq: "1,x" is neither a preset nor a list of up to 10 gains
format|--format pdf|--format: expected "wav", "wave", "flac"
ROWS
for args in "--volume 0" "--volume 200" "--balance -1" "--balance 1" "--balance +0.5" "--eq 12,-12" "--rate 1000"; do
  # shellcheck disable=SC2086
  expect "range boundary $args" 0 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" $args
done

# Names of presets and models: any case when that is unambiguous, near spellings suggested.
"$QUOREL" process "$tmp/square.wav" "$tmp/named.wav" --eq "Bass boost" --headphone "Sony WH-1000XM4"
expect "names in other case" 0 "" -- "$QUOREL" process "$tmp/square.wav" "$tmp/any-case.wav" --eq "BASS BOOST" \
  --headphone "sony wh-1000xm4"
expect "names in other case give the same" 0 "" -- cmp "$tmp/named.wav" "$tmp/any-case.wav"
while IFS='|' read -r name option value message; do
  expect "names: $name" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" "$option" "$value"
  expect_err "names: $name message" "quorel: process: $option: $message"
done <<'ROWS'
near preset|--eq|Bass bost|unknown preset "Bass bost" (did you mean "Bass boost"?)
unknown preset|--eq|Jazz|unknown preset "Jazz"; the presets are "Flat", "Bass boost"
model without its maker|--headphone|HD600|unknown model "HD600" (did you mean "Sennheiser HD 600"?)
model by its device name|--headphone|My AirPods Pro|unknown model "My AirPods Pro" (did you mean "Apple AirPods Pro"
ROWS
expect "unmeasured model" 0 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --headphone "beats solo 4"
expect_err "unmeasured model warning" \
  "quorel: warning: process: --headphone: Beats Solo 4 is unmeasured: its correction is neutral, so no correction is applied"
expect "unmeasured model applies nothing" 0 "" -- cmp "$tmp/quiet.wav" "$tmp/out.wav"
printf 'Preamp: -3 dB\nFilter 1: ON LS Fc 100 Hz Gain 4 dB\nFilter 2: ON PK Fc 1000 Hz Gain 4 dB Q 1\n' > "$tmp/partly.txt"
expect "correction file with an ignored line" 0 "" -- \
  "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --correction "$tmp/partly.txt"
expect_err "ignored line warning" \
  "quorel: warning: process: --correction: $tmp/partly.txt: line 2 ignored (type \"LS\" is not PK, LSC or HSC): Filter 1: ON LS"

# Standard input and output.
expect "from standard input" 0 "" -- sh -c "'$QUOREL' process - '$tmp/stdin.wav' < '$tmp/quiet.wav' && cmp '$tmp/quiet.wav' '$tmp/stdin.wav'"
expect "to a redirected file" 0 "" -- sh -c "'$QUOREL' process '$tmp/quiet.wav' - > '$tmp/stdout.wav' && cmp '$tmp/quiet.wav' '$tmp/stdout.wav'"
expect "to a pipe as FLAC and back" 0 "" -- \
  sh -c "'$QUOREL' process '$tmp/quiet.wav' - --format flac | cat > '$tmp/piped.flac' && '$QUOREL' process '$tmp/piped.flac' '$tmp/piped.wav' && cmp '$tmp/quiet.wav' '$tmp/piped.wav'"
expect "from a pipe as WAV" 0 "" -- sh -c "cat '$tmp/quiet.wav' | '$QUOREL' process - '$tmp/piped.wav' && cmp '$tmp/quiet.wav' '$tmp/piped.wav'"
"$QUOREL" process "$tmp/quiet.wav" "$tmp/quiet.caf"
for file in piped.flac quiet.caf; do
  expect "from a pipe: $file" 1 "" -- sh -c "cat '$tmp/$file' | '$QUOREL' process - '$tmp/out.wav'"
  expect_err "from a pipe: $file message" "from a pipe only WAV, AIFF, AU, W64, Ogg and MP3 can be read"
done
expect "to a pipe as AU" 0 ".snd" -- sh -c "'$QUOREL' process '$tmp/quiet.wav' - --format au | head -c 4"
expect "pipe to pipe" 0 "fLaC" -- sh -c "cat '$tmp/quiet.wav' | '$QUOREL' process - - --format flac | head -c 4"
expect "WAV to a pipe" 2 "" -- bash -c "set -o pipefail; '$QUOREL' process '$tmp/quiet.wav' - | cat"
expect_err "WAV to a pipe message" \
  "quorel: process: cannot write WAV (Microsoft) to a pipe (its header is completed last); use --format flac, ogg or au"
"$QUOREL" process "$tmp/quiet.wav" - --format flac --stats 2> "$tmp/stats" | cat > "$tmp/piped.flac"
expect "stats beside the audio go to standard error" 0 "960" -- field frames < "$tmp/stats"
expect "and the audio to standard output" 0 "fLaC" -- head -c 4 "$tmp/piped.flac"
if script -qec true /dev/null > /dev/null 2>&1; then
  expect "standard output is a terminal" 0 "1" -- \
    sh -c "script -qec \"'$QUOREL' process '$tmp/quiet.wav' -\" /dev/null | grep -c 'OUT is -, but standard output is a terminal'"
fi

# Resampling: the rate, the length and the level of a tone.
for rate in 44100 96000 22050 8000; do
  "$QUOREL" process "$tmp/tone.wav" "$tmp/rate.wav" --rate "$rate" --stats > "$tmp/rate.json"
  expect "resample to $rate: header" 0 "$rate" -- sh -c "od -An -tu4 -j24 -N4 '$tmp/rate.wav' | tr -d ' '"
  expect "resample to $rate: frames" 0 $((4800 * rate / 48000)) -- field frames < "$tmp/rate.json"
  expect "resample to $rate: sample rate" 0 "$rate" -- field sampleRate < "$tmp/rate.json"
  expect "resample to $rate: level kept" 0 "True" -- \
    python3 -c "import json; p = json.load(open('$tmp/rate.json'))['peakLeft']; print(0.24 < p < 0.33)"
done
expect "resampling mono" 0 "44100" -- sh -c "'$QUOREL' process '$tmp/mono.wav' '$tmp/rate.wav' --rate 44100 --stats | python3 -c \"import json, sys; print(json.load(sys.stdin)['sampleRate'])\""
expect "same rate: no change" 0 "" -- sh -c "'$QUOREL' process '$tmp/quiet.wav' '$tmp/out.wav' --rate 48000 && cmp '$tmp/quiet.wav' '$tmp/out.wav'"
wav "$tmp/cd.wav" 2 441 $((0x1000))
sed -i "s/\x80\xbb\x00\x00/\x44\xac\x00\x00/" "$tmp/cd.wav"  # 44100 Hz
expect "Opus at 44.1 kHz" 2 "" -- "$QUOREL" process "$tmp/cd.wav" "$tmp/out.opus"
expect_err "Opus at 44.1 kHz message" \
  "quorel: process: cannot write $tmp/out.opus: Opus cannot hold this audio (44100 Hz, 2 channels); add --rate 48000"
expect "Opus with --rate 48000" 0 "OggS" -- sh -c "'$QUOREL' process '$tmp/cd.wav' '$tmp/out.opus' --rate 48000 && head -c 4 '$tmp/out.opus'"

# The output file's mode: the umask for a new file, the old mode for a file it replaces.
while IFS=: read -r mask existing want; do
  rm -f "$tmp/mode.wav"
  if [ -n "$existing" ]; then : > "$tmp/mode.wav"; chmod "$existing" "$tmp/mode.wav"; fi
  (umask "$mask" && "$QUOREL" process "$tmp/quiet.wav" "$tmp/mode.wav")
  expect "mode: umask $mask, existing ${existing:-none}" 0 "$want" -- stat -c %04a "$tmp/mode.wav"
done <<'ROWS'
077::0600
022::0644
002::0664
022:600:0600
077:644:0644
ROWS

# Terminating signals while the input is still arriving: no OUT and no temporary file stay.
mkfifo "$tmp/fifo"
while read -r signal number; do
  env --default-signal=INT "$QUOREL" process "$tmp/fifo" "$tmp/signal.wav" 2> "$tmp/err" &
  pid=$!
  exec 3> "$tmp/fifo"
  head -c 100 "$tmp/quiet.wav" >&3  # the header and a little, then nothing more
  for _ in $(seq 200); do ls -A "$tmp" | grep -q '^\.signal\.wav\.tmp-' && break; sleep 0.05; done
  started=$(ls -A "$tmp" | grep -c '^\.signal\.wav\.tmp-')
  kill -s "$signal" "$pid"
  wait "$pid" 2> /dev/null
  status=$?
  exec 3>&-
  expect "SIG$signal: the temporary file was there" 0 1 -- echo "$started"
  expect "SIG$signal: ends the process" 0 $((128 + number)) -- echo "$status"
  expect "SIG$signal: nothing left" 0 "" -- sh -c "ls -A '$tmp' | grep -E '^\\.?signal\\.wav' || true"
done <<'ROWS'
INT 2
TERM 15
HUP 1
ROWS
# A temporary file that a killed run left is removed by the next one; a recent one is left alone.
touch -d '1 minute ago' "$tmp/.stale.wav.tmp-Ab12Cd"
touch "$tmp/.stale.wav.tmp-Ef34Gh"
"$QUOREL" process "$tmp/quiet.wav" "$tmp/stale.wav"
expect "stale temporary file removed" 0 ".stale.wav.tmp-Ef34Gh" -- sh -c "ls -A '$tmp' | grep '^\\.stale'"

# Progress on a terminal: share, time taken and left, clipped samples.
noise "$tmp/long.wav" 300000
if script -qec true /dev/null > /dev/null 2>&1; then
  expect "progress line" 0 "1" -- sh -c "script -qec \"'$QUOREL' process '$tmp/long.wav' '$tmp/long-out.wav'\" /dev/null | grep -c '%  0:00 elapsed, .* left, 0 clipped'"
fi

# Failures: a clear message, and no OUT (nor a temporary file) left behind.
rm -f "$tmp"/out.*
expect "OUT equal to IN" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/quiet.wav"
expect_err "OUT equal to IN message" "OUT is the input file"
expect "OUT the same file by another path" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/./quiet.wav"
expect "missing input" 1 "" -- "$QUOREL" process "$tmp/none.wav" "$tmp/out.wav"
expect_err "missing input message" "quorel: process: cannot read $tmp/none.wav: No such file or directory"
printf 'not audio' > "$tmp/text.wav"
expect "not audio" 1 "" -- "$QUOREL" process "$tmp/text.wav" "$tmp/out.wav"
expect_err "not audio message" "quorel: process: cannot read $tmp/text.wav: not an audio file of a format this tool reads"
expect "three channels" 1 "" -- "$QUOREL" process "$tmp/three.wav" "$tmp/out.wav"
expect_err "three channels message" "has 3 channels; only mono and stereo"
printf 'nothing here\n' > "$tmp/empty.txt"
expect "correction without filters" 1 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --correction "$tmp/empty.txt"
expect "headphone and correction" 2 "" -- \
  "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --headphone "Sennheiser HD 600" --correction "$tmp/corr.txt"
expect_err "headphone and correction message" "quorel: process: --headphone and --correction cannot be used together"
expect "unwritable folder" 1 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/no/such/dir/out.wav"
expect "nothing left behind" 0 "" -- sh -c "ls -A '$tmp' | grep -E '^(out\\.|\\.out)' || true"
finish
