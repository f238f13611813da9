#!/usr/bin/env bash
# quorel bridge host with a running mixer: a script plays the browser on the host's standard input
# and output, the mixer lists the tabs and sends tab commands back; the host outlives a mixer
# restart, skips what does not decode, and ends cleanly on a length it cannot follow.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
mixer_start || exit 1

# tabs BROWSER: "id:volume:muted" of the audible tabs the mixer lists for BROWSER, space-separated.
tabs() {
  "$QUOREL" mixer status --json | python3 -c '
import json, sys
for b in json.load(sys.stdin).get("browsers", []):
    if b["browser"] == sys.argv[1]:
        print(" ".join("%d:%d:%s" % (t["id"], t["volume"], str(t["muted"]).lower()) for t in b["tabs"]))
' "$1"
}
export -f tabs
export QUOREL MIXER_PID

# The browser: a Python script that runs the host as its child (and waits for it), writes frames,
# reads the host's frames, and checks the mixer between steps. It prints "FAIL: …" lines.
python3 - "$QUOREL" "$PW_ROOT" <<'PY'
import json, os, signal, struct, subprocess, sys, threading, time

quorel, root = sys.argv[1], sys.argv[2]
MAX_INCOMING = 64 * 1024 * 1024
failures = 0

def fail(what):
    global failures
    failures += 1
    print("FAIL: " + what, flush=True)

def eventually(what, check, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.1)
    fail(what + " (still not true after %d s)" % seconds)
    return False

def tabs(browser="testfox"):
    out = subprocess.run(["bash", "-c", 'tabs "$0"', browser], capture_output=True, text=True)
    return out.stdout.strip()

def frame(payload):
    return struct.pack("=I", len(payload)) + payload

def report(*tabs):
    return json.dumps({"type": "tabs", "tabs": list(tabs)}).encode()

def tab(i, volume=100, audible=True, muted=False):
    return {"id": i, "title": "Tab %d" % i, "url": "https://www.example.com/%d" % i,
            "audible": audible, "volume": volume, "muted": muted}

class Host:
    """The bridge host as a browser starts it; collects every frame it writes."""
    def __init__(self, name):
        self.stderr = open(os.path.join(root, name + ".log"), "wb")
        self.proc = subprocess.Popen([quorel, "bridge", "host", "--browser", "testfox",
                                      "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        self.name = name
        self.frames, self.junk, self.lock = [], b"", threading.Lock()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        buf = b""
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                break
            buf += chunk
            while len(buf) >= 4:
                (n,) = struct.unpack("=I", buf[:4])
                if n > 1024 * 1024 or len(buf) < 4 + n:
                    break
                with self.lock:
                    try:
                        self.frames.append(json.loads(buf[4:4 + n]))
                    except ValueError:
                        self.junk += buf[4:4 + n]
                buf = buf[4 + n:]
        with self.lock:
            self.junk += buf  # anything that is not a whole frame

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def commands(self, kind):
        with self.lock:
            return [f for f in self.frames if f.get("type") == kind]

    def log(self):
        with open(self.stderr.name, "rb") as f:
            return f.read().decode(errors="replace")

    def end(self, close=True):
        if close and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        try:
            status = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail(self.name + ": did not end")
            self.proc.kill()
            status = self.proc.wait()
        self.reader.join()
        if self.junk:
            fail(self.name + ": wrote bytes that are not frames: %r" % self.junk[:80])
        return status

# 1. A report with three tabs, its frame split across two writes; one tab is silent.
host = Host("host1")
eventually("the host greets the mixer and asks the browser for its tabs", lambda: host.commands("resend"))
whole = frame(report(tab(1), tab(2, volume=60), tab(3, audible=False)))
host.send(whole[:7])
time.sleep(0.2)
host.send(whole[7:])
eventually("the mixer lists the two audible tabs", lambda: tabs() == "1:100:false 2:60:false")

# 2. A tab command from the command line comes back to the browser as a frame.
out = subprocess.run([quorel, "open", "--tab", "2", "--volume", "150"], capture_output=True, text=True)
if out.returncode != 0 or "tab 2" not in out.stdout:
    fail("quorel open --tab 2 --volume 150: %d %r %r" % (out.returncode, out.stdout, out.stderr))
eventually("the set command reaches the browser",
           lambda: {"type": "set", "tabId": 2, "volume": 150} in host.commands("set"))
subprocess.run([quorel, "open", "--tab", "1", "--mute"], capture_output=True)
eventually("the mute command reaches the browser",
           lambda: {"type": "set", "tabId": 1, "muted": True} in host.commands("set"))
out = subprocess.run([quorel, "open", "--tab", "9", "--volume", "50"], capture_output=True, text=True)
if out.returncode != 1 or "unknown tab: 9" not in out.stderr:
    fail("an unknown tab is an error: %d %r" % (out.returncode, out.stderr))
out = subprocess.run([quorel, "open", "--tab", "2", "--volume", "999"], capture_output=True, text=True)
eventually("a volume over 400 is sent as 400",
           lambda: {"type": "set", "tabId": 2, "volume": 400} in host.commands("set"))

# 3. Payloads that are no tab report: the host says so and goes on; the mixer keeps the tabs.
for bad in [b"not json", b'{"type":"tabs","tabs":[{"title":"no id"}]}', b"[]", b""]:
    host.send(frame(bad))
host.send(frame(report(tab(1, volume=80), tab(2, volume=150))))
eventually("a good report after bad ones is taken", lambda: tabs() == "1:80:false 2:150:false")
if host.log().count("is not a tab report") != 4:
    fail("each bad payload is reported once: " + host.log())

# 4. A frame of exactly the limit (a report padded with white space) is read whole.
body = report(tab(1, volume=70), tab(2, volume=150))
host.send(frame(body + b" " * (MAX_INCOMING - len(body))))
eventually("a report of exactly 64 MiB is taken", lambda: tabs() == "1:70:false 2:150:false", 30)

# 5. The mixer restarts: the host keeps the latest report and hands it to the new mixer.
os.kill(int(os.environ["MIXER_PID"]), signal.SIGTERM)  # the shell waits for it at the end
eventually("the host notices the mixer is gone", lambda: "trying again" in host.log())
host.send(frame(report(tab(5, volume=30), tab(6, audible=False))))
time.sleep(0.3)
mixer = subprocess.Popen([quorel, "mixer"], stderr=open(os.path.join(root, "mixer.log"), "ab"))
eventually("the mixer starts again", lambda: subprocess.run([quorel, "mixer", "status"], capture_output=True).returncode == 0)
eventually("the new mixer has the report sent while it was away", lambda: tabs() == "5:30:false")
out = subprocess.run([quorel, "open", "--tab", "5", "--unmute"], capture_output=True, text=True)
eventually("commands reach the browser through the new mixer",
           lambda: {"type": "set", "tabId": 5, "muted": False} in host.commands("set"))

# 6. A length over the limit ends the host with a message; the mixer forgets its tabs.
host.send(struct.pack("=I", MAX_INCOMING + 1) + b"{}")
status = host.end(close=False)
if status != 1:
    fail("a hostile length ends the host with status 1, not %r" % status)
if "more than the limit of 67108864" not in host.log():
    fail("the hostile length is explained: " + host.log())
eventually("the mixer forgets the tabs of a bridge that ended", lambda: tabs() == "")

# 7. Input that ends inside a frame: status 1 and a message; a clean close: status 0.
host = Host("host2")
host.send(frame(report(tab(1)))[:9])
status = host.end()
if status != 1 or "ended inside a message" not in host.log():
    fail("a cut-off frame: status %r, %s" % (status, host.log()))
host = Host("host3")
host.send(frame(report(tab(1))))
status = host.end()
if status != 0:
    fail("a browser that closes the port ends the host with 0, not %r: %s" % (status, host.log()))
mixer.terminate()
mixer.wait()
print("bridge: %d failures" % failures, flush=True)
sys.exit(1 if failures else 0)
PY
