#!/usr/bin/env bash
# quorel process against sox and ffmpeg (Debian's) on one 10-minute 48 kHz stereo file: the CPU
# time (user + system, from /usr/bin/time) of a plain copy of 16-bit and of 32-bit float WAV, and
# of the full chain (headphone correction, two ten-band equalisers, balance, volume, limiter) with
# sox and ffmpeg running the equivalent filters. Each figure is the median of RUNS runs, the tools
# taking turns within a run; the ratios compare medians of the same run. Also the clock the CPU
# ran at (measured, not the nominal one) and the wall time quorel spent in its final fsync.
# Not a test: run it by hand on an idle machine.
#
# Usage: bench/process_vs_sox.sh [QUOREL] [RUNS] [WORKDIR]   (defaults: build/quorel, 5, /tmp/quorel-bench)
set -euo pipefail
quorel=$(realpath "${1:-build/quorel}")
runs=${2:-5}
work=${3:-/tmp/quorel-bench}
mkdir -p "$work"
cd "$work"
for tool in sox ffmpeg /usr/bin/time strace cc; do
  command -v "$tool" > /dev/null || { echo "process_vs_sox: $tool is needed" >&2; exit 2; }
done

# The clock: a chain of dependent integer additions (one cycle each) timed in CPU time.
cat > clock.c <<'C'
#include <stdio.h>
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}
int main(void) {
  unsigned long x = 0, n = 400000000UL;
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    double start = now();
    for (unsigned long i = 0; i < n / 10; ++i)
      __asm__ volatile("add $1, %0\n add $1, %0\n add $1, %0\n add $1, %0\n add $1, %0\n"
                       "add $1, %0\n add $1, %0\n add $1, %0\n add $1, %0\n add $1, %0" : "+r"(x));
    double t = now() - start;
    if (t < best) best = t;
  }
  printf("%.2f\n", n / best / 1e9);
  return x == 0;
}
C
cc -O2 -o clock clock.c

if [ ! -s in-s16.wav ]; then
  echo "writing the 10-minute input files…" >&2
  sox -n -r 48000 -c 2 -b 16 in-s16.wav synth 600 pinknoise synth 600 sine mix 440 vol 0.35
fi
[ -s in-f32.wav ] || sox in-s16.wav -e floating-point -b 32 in-f32.wav

# The full chain: the Sennheiser HD 600 correction (preamp and ten filters), two equalisers whose
# ten bands all act (shelves at 32 Hz and 16 kHz, Q 0.707; peaks at Q 1.1), balance 0.5 (the left
# channel at cos(π/4)), volume 80 % (a gain of 0.64) and a limiter at 0.98.
eq1=(2 1 -1 2 -2 1 -1 2 -2 1)
eq2=(1 2 -2 1 -1 2 -2 1 -1 2)
bands=(32 64 125 250 500 1000 2000 4000 8000 16000)
correction=("LSC 105 6.5 0.70" "PK 125 -2.7 0.55" "PK 8445 3.3 1.61" "PK 522 0.7 1.02" "PK 1298 -1.2 2.14"
  "HSC 10000 -3.1 0.70" "PK 3158 -1.8 3.67" "PK 2166 0.9 3.32" "PK 6639 2.2 5.82" "PK 5433 -1.2 5.70")
soxChain=(gain -6.3)
ffChain="volume=-6.3dB"
for filter in "${correction[@]}"; do
  read -r kind f g q <<< "$filter"
  case $kind in
    LSC) soxChain+=(bass "$g" "$f" "${q}q"); ffChain+=",lowshelf=f=$f:t=q:w=$q:g=$g" ;;
    HSC) soxChain+=(treble "$g" "$f" "${q}q"); ffChain+=",highshelf=f=$f:t=q:w=$q:g=$g" ;;
    PK) soxChain+=(equalizer "$f" "${q}q" "$g"); ffChain+=",equalizer=f=$f:t=q:w=$q:g=$g" ;;
  esac
done
for gains in "${eq1[*]}" "${eq2[*]}"; do
  read -r -a g <<< "$gains"
  for i in "${!bands[@]}"; do
    f=${bands[$i]}
    if [ "$i" = 0 ]; then soxChain+=(bass "${g[$i]}" "$f" 0.707q); ffChain+=",lowshelf=f=$f:t=q:w=0.707:g=${g[$i]}"
    elif [ "$i" = 9 ]; then soxChain+=(treble "${g[$i]}" "$f" 0.707q); ffChain+=",highshelf=f=$f:t=q:w=0.707:g=${g[$i]}"
    else soxChain+=(equalizer "$f" 1.1q "${g[$i]}"); ffChain+=",equalizer=f=$f:t=q:w=1.1:g=${g[$i]}"; fi
  done
done
soxChain+=(remix 1v0.7071 2 vol 0.64 compand 0,0.15 -0.18,-0.18,0,-0.18)
ffChain+=",pan=stereo|c0=0.7071*c0|c1=c1,volume=0.64,alimiter=limit=0.98:level=false"
quorelChain=(--headphone "Sennheiser HD 600" --eq "$(IFS=,; echo "${eq1[*]}")" --system-eq "$(IFS=,; echo "${eq2[*]}")"
  --balance 0.5 --volume 80)

# cpu NAME COMMAND…: runs it and appends its CPU seconds to NAME.times
cpu() {
  local name=$1
  shift
  /usr/bin/time -f "%U %S" -o time.out "$@" > /dev/null 2> /dev/null
  awk '{printf "%.3f\n", $1 + $2}' time.out >> "$name.times"
}
median() { sort -n "$1.times" | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

rm -f ./*.times
clocks=()
for ((run = 1; run <= runs; run++)); do
  echo "run $run of $runs…" >&2
  clocks+=("$(./clock)")
  for f in s16 f32; do
    codec=$([ $f = s16 ] && echo pcm_s16le || echo pcm_f32le)
    cpu "cp-$f" cp "in-$f.wav" out-cp.wav
    cpu "sox-$f" sox "in-$f.wav" out-sox.wav
    cpu "quorel-$f" "$quorel" process "in-$f.wav" out-quorel.wav
    cpu "ffmpeg-$f" ffmpeg -nostdin -v error -y -i "in-$f.wav" -c:a "$codec" out-ffmpeg.wav
  done
  cpu sox-chain sox in-s16.wav out-sox.wav "${soxChain[@]}"
  cpu quorel-chain "$quorel" process in-s16.wav out-quorel.wav "${quorelChain[@]}"
  cpu ffmpeg-chain ffmpeg -nostdin -v error -y -i in-s16.wav -af "$ffChain" -c:a pcm_s16le out-ffmpeg.wav
done
# The final fsync: wall time inside it, from strace.
strace -f -T -e trace=fsync -o fsync.trace "$quorel" process in-s16.wav out-quorel.wav
fsync=$(grep -o '<[0-9.]*>' fsync.trace | tr -d '<>' | awk '{s += $1} END {printf "%.3f", s}')
/usr/bin/time -f "%e" -o time.out "$quorel" process in-s16.wav out-quorel.wav
wall=$(cat time.out)
rm -f out-*.wav

model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
printf 'CPU: %s, %s cores; measured clock %s GHz (median of %s runs; %s)\n' "$model" "$(nproc)" \
  "$(printf '%s\n' "${clocks[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')" "$runs" \
  "$(printf '%s ' "${clocks[@]}")"
printf 'load average at the end: %s\n\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-28s %10s %10s %10s %10s %14s %14s\n' "CPU seconds (median)" cp sox quorel ffmpeg "quorel/sox" "quorel/ffmpeg"
for row in s16 f32 chain; do
  s=$(median "sox-$row"); q=$(median "quorel-$row"); f=$(median "ffmpeg-$row")
  c=$([ "$row" = chain ] && echo - || median "cp-$row")
  label=$([ "$row" = chain ] && echo "full chain (16-bit)" || echo "plain copy ($row WAV)")
  printf '%-28s %10s %10s %10s %10s %14.3f %14.3f\n' "$label" "$c" "$s" "$q" "$f" \
    "$(echo "$q / $s" | bc -l)" "$(echo "$q / $f" | bc -l)"
done
printf '\nquorel plain copy (16-bit): %s s of wall time, of which %s s waiting in the final fsync\n' "$wall" "$fsync"
