#!/usr/bin/env bash
# The widget host against nginx serving the same bytes, side by side with wrk on this machine:
# requests per second and 99th-percentile latency for / and /snapshot?family=large over kept-alive
# connections, 8 and 64 at once, as fast as each server goes; then the latency of both at the
# same pace (each connection waits PAUSE_MS between an answer and its next request), since at full
# speed a faster server leaves wrk less of the machine and wrk's latencies grow with its own
# queue. The two servers take turns (ROUNDS times each, DURATION seconds a run) and the ratio is
# taken between the medians of the same run of this script. Installs Debian's nginx and wrk when
# they are missing. Not a test: it prints figures.
# Usage: bench/widget_host.sh [QUOREL_BINARY]   (default build/quorel)
#   ROUNDS=3 DURATION=10 THREADS=2 PAUSE_MS=2 bench/widget_host.sh
set -euo pipefail
cd "$(dirname "$0")/.."
quorel=$(realpath "${1:-build/quorel}")
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
threads=${THREADS:-2}

missing=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
command -v wrk >/dev/null || missing+=(wrk)
command -v curl >/dev/null || missing+=(curl)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "widget_host: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
nginx=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
host_pid=
nginx_started=false
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill -TERM "$host_pid"; wait "$host_pid" || true; fi
  if $nginx_started; then "$nginx" -p "$work/nginx" -c nginx.conf -s quit 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cp fuzz/corpus/public_state/full.json "$work/state.json"
"$quorel" widget serve --address 127.0.0.1 --port 0 --state "$work/state.json" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 100); do grep -q 'http://' "$work/host.out" && break; sleep 0.1; done
host_url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+' "$work/host.out" | head -n 1)
[ -n "$host_url" ] || { echo "widget_host: the host did not start" >&2; cat "$work/host.err" >&2; exit 1; }

# nginx (Debian's build, its default worker count: one per core) serving the host's own bytes.
mkdir -p "$work/nginx/www" "$work/nginx/logs"
chmod 755 "$work" "$work/nginx" "$work/nginx/www"  # nginx's workers run as an unprivileged user
curl -sf "$host_url/" -o "$work/nginx/www/index.html"
curl -sf "$host_url/snapshot?family=large" -o "$work/nginx/www/snapshot.html"
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/www;
    default_type "text/html; charset=utf-8";
    location = / { try_files /index.html =404; }
    location = /snapshot { try_files /snapshot.html =404; }
  }
}
EOF
"$nginx" -p "$work/nginx" -c nginx.conf
nginx_started=true
nginx_url="http://127.0.0.1:$nginx_port"
for _ in $(seq 50); do curl -sf "$nginx_url/" -o /dev/null && break; sleep 0.1; done
cmp -s <(curl -sf "$nginx_url/snapshot?family=large") <(curl -sf "$host_url/snapshot?family=large") ||
  { echo "widget_host: nginx does not serve the host's bytes" >&2; exit 1; }

# The pace of the paced runs: a pause before each request.
echo "function delay() return ${PAUSE_MS:-2} end" >"$work/pace.lua"

# One wrk run: "<requests per second> <p99 in ms>"; a third argument paces it.
run() {
  local url=$1 connections=$2
  wrk -t"$threads" -c"$connections" -d"${duration}s" --latency ${3:+-s "$work/pace.lua"} "$url" | awk '
    /Requests\/sec:/ { rps = $2 }
    /^ +99%/ { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) }
               else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 }; p99 = v }
    / Non-2xx or 3xx responses:/ { bad = $NF }
    END { if (bad > 0) { print "bad responses: " bad > "/dev/stderr"; exit 1 } printf "%s %s\n", rps, p99 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "widget host $host_url vs nginx $nginx_url ($(nproc) cores, wrk -t$threads, ${duration} s runs, $rounds rounds each, taking turns)"
for paced in "" yes; do
  if [ -z "$paced" ]; then
    echo "as fast as each goes:"
  else
    echo "at the same pace (${PAUSE_MS:-2} ms between an answer and the next request on each connection):"
  fi
  printf '%-26s %5s %14s %14s %8s %12s %12s\n' path conns "host req/s" "nginx req/s" ratio "host p99" "nginx p99"
  for path in "/" "/snapshot?family=large"; do
    for connections in 8 64; do
      : >"$work/host.runs"
      : >"$work/nginx.runs"
      for _ in $(seq "$rounds"); do
        run "$nginx_url$path" "$connections" $paced >>"$work/nginx.runs"
        run "$host_url$path" "$connections" $paced >>"$work/host.runs"
      done
      host_rps=$(cut -d' ' -f1 "$work/host.runs" | median)
      nginx_rps=$(cut -d' ' -f1 "$work/nginx.runs" | median)
      host_p99=$(cut -d' ' -f2 "$work/host.runs" | median)
      nginx_p99=$(cut -d' ' -f2 "$work/nginx.runs" | median)
      printf '%-26s %5d %14.0f %14.0f %7.2fx %10.2f ms %10.2f ms\n' "$path" "$connections" "$host_rps" "$nginx_rps" \
        "$(echo "$host_rps / $nginx_rps" | bc -l)" "$host_p99" "$nginx_p99"
    done
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
