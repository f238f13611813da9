#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 16 with ASan + UBSan) and runs each for a while, one
# target per core at a time.
# Usage: scripts/fuzz.sh [SECONDS_EACH (default 60)] [TARGET…]   e.g. scripts/fuzz.sh 20 link_command
# Each target starts from its seed corpus in fuzz/corpus/NAME (copied, so the repository stays
# clean) with fuzz/dict/NAME.dict, or fuzz/dict/json.dict for the JSON documents. A crash makes
# the run fail with the target's report; the input that caused it is kept in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

scripts/setup.sh --fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cc; do targets+=("$(basename "$f" _fuzz.cc)"); done
fi
QUOREL_TARGET="${targets[*]/%/_fuzz}" scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++-16 \
  -DQUOREL_FUZZ=ON -DQUOREL_BUILD_TESTS=OFF -DQUOREL_BUILD_BENCH=OFF

mkdir -p build-fuzz/crashes
# One target: copy its seeds, fuzz for the given time, print one line (or the report on a crash).
run_one() {
  local t=$1 work=build-fuzz/corpus/$1 log=build-fuzz/$1.log runs dict=()
  mkdir -p "$work"
  [ -d "fuzz/corpus/$t" ] && cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  if [ -f "fuzz/dict/$t.dict" ]; then
    dict=(-dict="fuzz/dict/$t.dict")
  elif [ "$t" != processor ]; then  # the JSON documents; the processor reads raw bytes
    dict=(-dict=fuzz/dict/json.dict)
  fi
  echo "fuzz: $t for ${seconds}s"
  if ! build-fuzz/"${t}_fuzz" "$work" "${dict[@]}" -max_total_time="$seconds" -max_len=65536 \
       -artifact_prefix=build-fuzz/crashes/"$t"- -print_final_stats=1 >"$log" 2>&1; then
    printf 'fuzz: %s FAILED\n%s\n' "$t" "$(tail -n 40 "$log")"
    return 1
  fi
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
  echo "fuzz: $t ran clean: $runs inputs in ${seconds}s"
}

# Targets run side by side, one per core (QUOREL_FUZZ_JOBS overrides).
jobs=${QUOREL_FUZZ_JOBS:-$(nproc)}
status=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
