#!/usr/bin/env bash
# quorel process: audio files through the stream processor.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

# Little-endian integers as bytes.
le16() { printf "$(printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)))"; }
le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }
# wav FILE CHANNELS FRAMES SAMPLE [SAMPLE2]: 16-bit PCM at 48000 Hz; frames alternate between
# SAMPLE and SAMPLE2 (default: SAMPLE) every 24 frames, all channels alike.
wav() {
  local file=$1 ch=$2 frames=$3 a=$4 b=${5:-$4}
  local bytes=$((frames * ch * 2)) i c
  {
    printf 'RIFF'; le32 $((36 + bytes)); printf 'WAVEfmt '; le32 16; le16 1; le16 "$ch"; le32 48000
    le32 $((48000 * ch * 2)); le16 $((ch * 2)); le16 16; printf 'data'; le32 "$bytes"
    local sa sb; sa=$(le16 "$a" | od -An -tx1 | tr -d ' \n'); sb=$(le16 "$b" | od -An -tx1 | tr -d ' \n')
    for ((i = 0; i < frames; i++)); do
      for ((c = 0; c < ch; c++)); do
        if (((i / 24) % 2)); then printf "\\x${sb:0:2}\\x${sb:2:2}"; else printf "\\x${sa:0:2}\\x${sa:2:2}"; fi
      done
    done
  } > "$file"
}

wav "$tmp/square.wav" 2 960 $((0x8000)) $((0x7fff))  # -1 and 32767/32768
wav "$tmp/quiet.wav" 2 960 $((0x1000))                # 0.125
wav "$tmp/mono.wav" 1 480 $((0x1000))
wav "$tmp/three.wav" 3 10 0

expect "full-scale square limited to the ceiling" 0 \
  '{"frames":960,"sampleRate":48000,"peakLeft":0.98,"peakRight":0.98,"reduction":0.98}' -- \
  "$QUOREL" process "$tmp/square.wav" "$tmp/out.wav" --stats
expect "output is a WAV file" 0 "RIFF" -- head -c 4 "$tmp/out.wav"
expect "quiet signal passes" 0 '{"frames":960,"sampleRate":48000,"peakLeft":0.125,"peakRight":0.125,"reduction":1.0}' -- \
  "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --stats
expect "unity leaves the samples alone" 0 "" -- cmp "$tmp/quiet.wav" "$tmp/out.wav"
expect "mono in, mono out" 0 '{"frames":480,"sampleRate":48000,"peakLeft":0.125,"peakRight":0.125,"reduction":1.0}' -- \
  "$QUOREL" process "$tmp/mono.wav" "$tmp/mono-out.wav" --stats
expect "mono header" 0 "0100" -- sh -c "od -An -tx1 -j22 -N2 '$tmp/mono-out.wav' | tr -d ' \n'"
expect "extension asks for FLAC" 0 "fLaC" -- sh -c "'$QUOREL' process '$tmp/quiet.wav' '$tmp/out.flac' && head -c 4 '$tmp/out.flac'"

# Block size does not change the output while no level detector acts on it.
"$QUOREL" process "$tmp/square.wav" "$tmp/b512.wav" --eq "Bass boost" --system-eq 1,2,-3 --balance 0.3 --volume 80 \
  --headphone "Sennheiser HD 600"
"$QUOREL" process "$tmp/square.wav" "$tmp/b7.wav" --eq "Bass boost" --system-eq 1,2,-3 --balance 0.3 --volume 80 \
  --headphone "Sennheiser HD 600" --block 7
expect "blocks of 7 and 512 agree" 0 "" -- cmp "$tmp/b512.wav" "$tmp/b7.wav"
expect "differs from the input" 1 "" -- sh -c "cmp -s '$tmp/square.wav' '$tmp/b512.wav'"
printf 'Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 4 dB Q 1\n' > "$tmp/corr.txt"
expect "correction file, mono, auto level, spike guard" 0 "" -- \
  "$QUOREL" process "$tmp/square.wav" "$tmp/c.wav" --correction "$tmp/corr.txt" --mono --auto-level --spike-guard

# Failures: a clear message, and no OUT (nor a temporary file) left behind.
rm -f "$tmp"/out.*
expect "OUT equal to IN" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/quiet.wav"
expect_err "OUT equal to IN message" "OUT is the input file"
expect "OUT the same file by another path" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/./quiet.wav"
expect "missing input" 1 "" -- "$QUOREL" process "$tmp/none.wav" "$tmp/out.wav"
expect_err "missing input message" "quorel: process: cannot read $tmp/none.wav"
expect "three channels" 1 "" -- "$QUOREL" process "$tmp/three.wav" "$tmp/out.wav"
expect_err "three channels message" "has 3 channels; only mono and stereo"
expect "bad equaliser" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --eq "bass boost"
expect_err "bad equaliser message" "--eq: 'bass boost' is neither a preset (Flat, Bass boost"
expect "eleven gains" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --system-eq 1,1,1,1,1,1,1,1,1,1,1
expect "unknown headphone" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --headphone "HD 600"
expect_err "unknown headphone message" "no built-in model is named 'HD 600'"
printf 'nothing here\n' > "$tmp/empty.txt"
expect "correction without filters" 1 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --correction "$tmp/empty.txt"
expect "headphone and correction" 2 "" -- \
  "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --headphone "Sennheiser HD 600" --correction "$tmp/corr.txt"
expect "block of 0" 2 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/out.wav" --block 0
expect "unwritable folder" 1 "" -- "$QUOREL" process "$tmp/quiet.wav" "$tmp/no/such/dir/out.wav"
expect "nothing left behind" 0 "" -- sh -c "ls -A '$tmp' | grep -E '^(out\\.|\\.out)' || true"
finish
