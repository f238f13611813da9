#!/usr/bin/env bash
# Load and abuse of the widget host on loopback: `quorel widget serve --port 0` with a state file,
# 10,000 requests from wrk with none failed and the host's resident memory growing by at most
# QUOREL_LOAD_RSS_KIB (default 8192 KiB) between a warm-up and the end of the load; then the abuse
# of tests/load/host_abuse.py (malformed and foreign requests, slow, oversized and idle clients,
# a FIFO, a link to /dev/zero and a 200 MB file as the state file, live pages) while well-formed
# requests keep being answered; 1,000 held connections with a probe answered within 1 s, on a host
# with its own limit and on one whose descriptor limit (ulimit -n 512) makes it close idle
# connections to make room; and a host out of file descriptors (ulimit -n 32), which must answer
# 503 with the reason.
# Usage: tests/load/host_load_test.sh QUOREL_BINARY   (CTest passes the built binary)
set -euo pipefail
quorel=${1:?usage: host_load_test.sh QUOREL_BINARY}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
requests=${QUOREL_LOAD_REQUESTS:-10000}
rss_bound=${QUOREL_LOAD_RSS_KIB:-8192}
command -v wrk >/dev/null || { echo "host_load_test: wrk is missing (scripts/setup.sh installs it)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do
    if kill -0 "$p" 2>/dev/null; then kill -TERM "$p"; wait "$p" || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# start NAME [ULIMIT [INHERITED]]: a host on a free port showing $work/NAME/state.json, with a
# descriptor limit and that many descriptors inherited from us (which it does not know of).
# Sets pid, port, url and err.
start() {
  local name=$1 limit=${2:-} inherited=${3:-0}
  mkdir -p "$work/$name"
  cp "$root/fuzz/corpus/public_state/full.json" "$work/$name/state.json"
  out="$work/$name/out"
  err="$work/$name/err"
  (
    [ -z "$limit" ] || ulimit -n "$limit"
    for ((fd = 3; fd < 3 + inherited; fd++)); do eval "exec $fd</dev/null"; done
    exec "$quorel" widget serve --address 127.0.0.1 --port 0 --state "$work/$name/state.json"
  ) >"$out" 2>"$err" &
  pid=$!
  pids+=("$pid")
  url=
  for _ in $(seq 100); do
    url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$out" | head -n 1 || true)
    [ -n "$url" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "host_load_test: the host $name did not start"; cat "$err"; exit 1; }
  port=${url##*:}; port=${port%/}
  echo "host $name at $url (pid $pid${limit:+, ulimit -n $limit}${3:+, $inherited descriptors inherited})"
}

# stop: SIGTERM to the last host started, which must stop cleanly.
stop() {
  kill -TERM "$pid"
  wait "$pid" || { echo "FAIL: the host did not stop cleanly on SIGTERM"; status=1; }
}

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
status=0

start main
# Warm-up: the first requests allocate what the host keeps (the pages, the allocator's pools).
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
[ "${done_requests:-0}" -ge "$requests" ] || { echo "FAIL: only ${done_requests:-0} of $requests requests done"; status=1; }
[ "${errors:-1}" -eq 0 ] || { echo "FAIL: $errors requests failed"; status=1; }
asan=false
grep -q asan "/proc/$pid/maps" 2>/dev/null && asan=true
if $asan; then
  echo "RSS bound not checked: AddressSanitizer keeps freed memory in quarantine"
elif [ $((after - before)) -gt "$rss_bound" ]; then
  echo "FAIL: RSS grew by $((after - before)) KiB"; status=1
fi

python3 "$here/host_abuse.py" abuse "$port" "$work/main/state.json" || status=1
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the host died"; exit 1; }
for warning in "state.json: not a regular file" "state.json: larger than 1 MiB"; do
  grep -q "$warning" "$err" || { echo "FAIL: the host did not warn \"$warning\""; status=1; }
done
python3 "$here/host_abuse.py" holders "$port" 1000 || status=1
echo "RSS after the abuse $(rss) KiB"
if ! $asan && [ "$(rss)" -gt $((after + 4 * rss_bound)) ]; then
  echo "FAIL: RSS grew to $(rss) KiB during the abuse"; status=1
fi
stop

# Fewer descriptors than holders: the host closes waiting connections to make room.
start holders 512
python3 "$here/host_abuse.py" holders "$port" 1000 || status=1
stop

# Out of descriptors: 32, of which all but two are taken by the host's own and by descriptors it
# inherits (and does not know of); it holds the two with connections, and the state file cannot
# be opened. How many the host uses itself is counted on a first start.
start count 32
own=$(ls "/proc/$pid/fd" | awk '$1 < 32' | wc -l)
stop
start descriptors 32 $((32 - own - 2))
python3 "$here/host_abuse.py" descriptors "$port" "$work/descriptors/state.json" "$pid" "$err" || status=1
stop

exit $status
