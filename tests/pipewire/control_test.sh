#!/usr/bin/env bash
# The control socket under floods, on a private PipeWire: `quorel mixer status` is answered
# within 1 s while 1,000 connections are held idle (they give way to it), and while 64 clients
# ask in a loop; a browser bridge that stays connected is never closed as idle meanwhile. Every
# loop is bounded, so a hang fails instead of holding the run.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
mixer_start || exit 1
socket=$XDG_RUNTIME_DIR/quorel/control
pw_check "the control socket is there" [ -S "$socket" ]

export QUOREL
PW_ANSWER_SECONDS=$(pw_answer_seconds)
export PW_ANSWER_SECONDS
python3 - "$socket" <<'PY'
import os, resource, socket, subprocess, sys, threading, time

path = sys.argv[1]
failures = 0

def fail(what):
    global failures
    failures += 1
    print("FAIL: " + what, flush=True)

def status_time():
    """Runs `quorel mixer status`; returns (ok, seconds)."""
    start = time.monotonic()
    try:
        done = subprocess.run([os.environ["QUOREL"], "mixer", "status"], capture_output=True, timeout=10)
        ok = done.returncode == 0
    except subprocess.TimeoutExpired:
        ok = False
    return ok, time.monotonic() - start

def probe_status(beside):
    """Five `quorel mixer status` in a row, each answered within 1 s (PW_ANSWER_SECONDS: more for a
    sanitizer build); prints the slowest."""
    limit = float(os.environ.get("PW_ANSWER_SECONDS", "1"))
    worst = 0
    for i in range(5):
        ok, took = status_time()
        worst = max(worst, took)
        if not ok or took > limit:
            fail("status beside %s: ok=%s after %.2f s" % (beside, ok, took))
    print("status beside %s: slowest %.3f s" % (beside, worst), flush=True)

def ask(line, timeout=5):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(timeout)
    s.connect(path)
    s.sendall(line.encode() + b"\n")
    got = b""
    while not got.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
    s.close()
    return got

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))

# A bridge that stays connected (as `quorel bridge host` does).
bridge = socket.socket(socket.AF_UNIX)
bridge.settimeout(5)
bridge.connect(path)
bridge.sendall(b'{"bridge":{"browser":"loadtest"}}\n')
first = bridge.recv(65536)
if b'"ok":true' not in first:
    fail("the bridge is taken: %r" % first)

# 1,000 connections held idle, opened as fast as the socket takes them.
held = []
for i in range(1000):
    c = socket.socket(socket.AF_UNIX)
    c.setblocking(False)
    try:
        c.connect(path)
    except BlockingIOError:
        pass
    held.append(c)
time.sleep(0.5)
probe_status("1,000 idle connections")
for c in held:
    c.close()

# 64 clients asking in a loop (bounded), and status meanwhile.
stop = threading.Event()
asked = [0] * 64
errors = [0] * 64
def client(n):
    end = time.monotonic() + 20
    while not stop.is_set() and time.monotonic() < end:
        try:
            if b'"ok":true' in ask('{"status":true}'):
                asked[n] += 1
            else:
                errors[n] += 1
        except OSError:
            errors[n] += 1  # closed to make room: asks again
threads = [threading.Thread(target=client, args=(n,)) for n in range(64)]
for t in threads:
    t.start()
time.sleep(1)
probe_status("64 clients asking in a loop")
stop.set()
for t in threads:
    t.join()
print("the 64 clients were answered %d times (%d retries)" % (sum(asked), sum(errors)), flush=True)
if sum(asked) < 64:
    fail("the 64 clients were answered too: %d" % sum(asked))

# The bridge is still connected and heard: a tab command reaches it.
try:
    bridge.sendall(b'{"bridge":{"browser":"loadtest","report":{"type":"tabs","tabs":[{"id":3,"title":"t","url":"https://a.example/","audible":true,"volume":100,"muted":false}]}}}\n')
    bridge.recv(65536)
    answer = ask('{"tab":{"id":3,"volume":40}}')
    if b'"ok":true' not in answer:
        fail("a tab command through the bridge: %r" % answer)
    pushed = bridge.recv(65536)
    if b"40" not in pushed:
        fail("the bridge hears the tab command: %r" % pushed)
except OSError as e:
    fail("the bridge stays connected through the floods: %s" % e)
print("control: %d failures" % failures, flush=True)
sys.exit(1 if failures else 0)
PY
pw_check "the clients' checks" [ $? = 0 ]
pw_check "the mixer still answers" "$QUOREL" mixer status > /dev/null
pw_finish
