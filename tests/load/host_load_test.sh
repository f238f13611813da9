#!/usr/bin/env bash
# Load and abuse of the widget host on loopback: `quorel widget serve --port 0` with a state file,
# 10,000 requests from wrk with none failed and the host's resident memory growing by at most
# QUOREL_LOAD_RSS_KIB (default 8192 KiB) between a warm-up and the end of the load, then the abuse
# of tests/load/host_abuse.py (slow, oversized, idle and malformed clients) while well-formed
# requests keep being answered.
# Usage: tests/load/host_load_test.sh QUOREL_BINARY   (CTest passes the built binary)
set -euo pipefail
quorel=${1:?usage: host_load_test.sh QUOREL_BINARY}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
requests=${QUOREL_LOAD_REQUESTS:-10000}
rss_bound=${QUOREL_LOAD_RSS_KIB:-8192}
command -v wrk >/dev/null || { echo "host_load_test: wrk is missing (scripts/setup.sh --fuzz installs it)"; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cp "$root/fuzz/corpus/public_state/full.json" "$work/state.json"
"$quorel" widget serve --address 127.0.0.1 --port 0 --state "$work/state.json" >"$work/out" 2>"$work/err" &
pid=$!
url=
for _ in $(seq 100); do
  url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$work/out" | head -n 1 || true)
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || { echo "host_load_test: the host did not start"; cat "$work/err"; exit 1; }
port=${url##*:}; port=${port%/}
echo "host at $url (pid $pid)"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
# Warm-up: the first requests allocate what the host keeps (the page, the allocator's pools).
wrk -t1 -c4 -d30s -s "$here/count.lua" "${url}?family=small" -- 500 >/dev/null
before=$(rss)
# wrk waits out its whole duration even when the script has stopped its thread: the script marks
# the end of its share, and we interrupt wrk then (it still prints its summary on SIGINT).
marker="$work/wrk-done"
wrk -t1 -c16 -d540s -s "$here/count.lua" "${url}?family=small" -- "$requests" "$marker" >"$work/wrk.out" 2>&1 &
wrk_pid=$!
for _ in $(seq 1 5400); do
  [ -e "$marker" ] && break
  kill -0 "$wrk_pid" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$wrk_pid" 2>/dev/null || true
wait "$wrk_pid" || true
out=$(cat "$work/wrk.out")
after=$(rss)
echo "$out" | tail -n 1
done_requests=$(echo "$out" | awk '/^requests/ { print $2 }')
errors=$(echo "$out" | awk '/^requests/ { print $4 }')
echo "RSS before ${before} KiB, after ${after} KiB (growth bound ${rss_bound} KiB)"
status=0
[ "${done_requests:-0}" -ge "$requests" ] || { echo "FAIL: only ${done_requests:-0} of $requests requests done"; status=1; }
[ "${errors:-1}" -eq 0 ] || { echo "FAIL: $errors requests failed"; status=1; }
if grep -q asan "/proc/$pid/maps" 2>/dev/null; then
  echo "RSS bound not checked: AddressSanitizer keeps freed memory in quarantine"
elif [ $((after - before)) -gt "$rss_bound" ]; then
  echo "FAIL: RSS grew by $((after - before)) KiB"; status=1
fi

python3 "$here/host_abuse.py" "$port" || status=1
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the host died"; exit 1; }
echo "RSS after the abuse $(rss) KiB"
kill -TERM "$pid"
wait "$pid" || { echo "FAIL: the host did not stop cleanly on SIGTERM"; status=1; }
pid=
exit $status
