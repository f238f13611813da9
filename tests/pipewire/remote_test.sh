#!/usr/bin/env bash
# The mixer's remote interface on a private PipeWire: a client with and without the token, every
# route, commands seen in the stream's Props, the token rotated, a peer's refusals slowed down
# after wrong tokens (never its right token), the Host check, malformed and oversized requests,
# and a probe answered beside 1,000 idle connections and beside a flood of 4,500.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
trap pw_stop EXIT
pw_start || exit 1
mkdir -p "$XDG_CONFIG_HOME/quorel"
echo '{"remote":true,"apps":{"org.example.A":{"volume":50}}}' > "$XDG_CONFIG_HOME/quorel/config.json"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# A descriptor limit that leaves the listener room for fewer than the 1,000 idle connections below,
# so that idle ones must give way.
ulimit -Sn 512
mixer_start --remote-port "$port" || exit 1
pw_play org.example.A 440
props_are() { [ "$(pw_props "$1")" = "$2" ]; }
pw_eventually "A at 50 %" props_are org.example.A "0.25 false"

token=$("$QUOREL" mixer token)
pw_check "a token was made" [ "${#token}" = 10 ]
pw_eventually "and saved" grep -q "\"remoteToken\": *\"$token\"" "$XDG_CONFIG_HOME/quorel/config.json"
pw_check "the mixer says where it listens" mixer_logged "remote control on http://127.0.0.1:$port/ (at most 416 connections"
pw_check "the token is never logged" sh -c "! grep -q '$token' '$PW_ROOT/mixer.log'"

export -f pw_props props_are
export QUOREL
python3 - "$port" "$token" <<'PY'
import json, resource, socket, subprocess, sys, time

port, token = int(sys.argv[1]), sys.argv[2]
failures = 0

def fail(what):
    global failures
    failures += 1
    print("FAIL: " + what, flush=True)

def exchange(data, source="127.0.0.1", timeout=10):
    """Sends raw bytes, returns (status, body, seconds) of the answer (the server closes)."""
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    try:
        s.sendall(data)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    finally:
        s.close()
    head, _, body = got.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else None
    return status, body.decode(errors="replace"), time.monotonic() - start

def request(method, path, body=None, auth=None, source="127.0.0.1", extra=""):
    lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % port]
    if auth is not None:
        lines.append("Authorization: " + auth)
    data = (body or "").encode()
    if body is not None:
        lines.append("Content-Length: %d" % len(data))
    return exchange(("\r\n".join(lines) + extra + "\r\n\r\n").encode() + data, source)

def check(name, got, status, contains=""):
    if got[0] != status or contains not in got[1]:
        fail("%s: %r %r (want %d with %r)" % (name, got[0], got[1][:200], status, contains))

def props(want):
    end = time.monotonic() + 10
    while time.monotonic() < end:
        if subprocess.run(["bash", "-c", 'props_are org.example.A "$0"', want]).returncode == 0:
            return True
        time.sleep(0.1)
    fail("A's Props are not %s" % want)

bearer = "Bearer " + token
check("help", request("GET", "/", auth=bearer), 200, "Authorization: Bearer")
check("help without a token", request("GET", "/"), 401, "Unauthorized")
state = request("GET", "/state", auth=bearer)
check("state", state, 200, '"apps"')
try:
    apps = {a["id"]: a for a in json.loads(state[1])["apps"]}
    if apps.get("org.example.A", {}).get("volume") != 50:
        fail("the state shows A at 50: %r" % apps)
except ValueError:
    fail("the state is JSON: %r" % state[1][:200])
check("state without a token", request("GET", "/state"), 401)
check("state with a wrong token", request("GET", "/state", auth="Bearer abcdefghjk"), 401)
check("state with another scheme", request("GET", "/state", auth="Basic " + token), 401)
check("token in the query is not accepted", request("GET", "/state?token=" + token), 401)
status = request("GET", "/status", auth=bearer)
check("status", status, 200, '"applications"')
try:
    seen = json.loads(status[1])
    if not any(a["id"] == "org.example.A" for a in seen["applications"]) or "files" not in seen:
        fail("the status lists A and the mixer's files: %r" % status[1][:200])
except (ValueError, KeyError, TypeError):
    fail("the status is the mixer's status document: %r" % status[1][:200])
check("status without a token", request("GET", "/status"), 401)
check("POST /status", request("POST", "/status", "{}", auth=bearer), 400)
check("other path", request("GET", "/admin", auth=bearer), 404)
check("other path without a token", request("GET", "/admin"), 401)
check("wrong method", request("DELETE", "/state", auth=bearer), 400)

# Commands: applied to the stream's Props, or a clear 400 with nothing changed.
check("command", request("POST", "/command", '{"link":"volume?app=org.example.A&value=30"}', auth=bearer),
      200, '"command":"setVolume"')
props("0.09 false")
check("mute", request("POST", "/command", '{"link":"mute?app=org.example.A&state=on"}', auth=bearer), 200)
props("0.09 true")
check("command without a token", request("POST", "/command", '{"link":"mute?app=org.example.A&state=off"}'), 401)
check("no command", request("POST", "/command", '{"link":"reboot"}', auth=bearer), 400, "gives no command")
check("garbage body", request("POST", "/command", "\x00garbage", auth=bearer), 400, "gives no command")
check("not an object", request("POST", "/command", '["mute"]', auth=bearer), 400, "gives no command")
check("unknown application", request("POST", "/command", '{"link":"mute?app=org.example.None&state=off"}', auth=bearer),
      400, "unknown application")
props("0.09 true")

# Malformed and oversized requests are answered at once, and the mixer goes on.
for name, data in [("binary", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"),
                   ("one word", b"GET\r\n\r\n"),
                   ("negative length", b"POST /command HTTP/1.1\r\nContent-Length: -5\r\n\r\n")]:
    got = exchange(data)
    if got[0] != 400 or got[2] > 1:
        fail("%s: answered %r after %.2f s" % (name, got[0], got[2]))
got = request("POST", "/command", "x" * (1 << 20), auth=bearer)
if got[0] != 400:
    fail("a 1 MiB body is refused: %r" % (got[0],))
got = exchange(b"POST /command HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\n")
if got[0] != 400 or got[2] > 1:
    fail("a body announced over the limit is refused at once: %r after %.2f s" % (got[0], got[2]))
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"GET /state HTT")
s.close()  # cut off

# The token rotated: the old one gets 401 at once, the new one works.
new = subprocess.run(["bash", "-c", '"$QUOREL" mixer token --new'], capture_output=True, text=True).stdout.strip()
if len(new) != 10 or new == token:
    fail("a new token: %r" % new)
check("the old token after rotation", request("GET", "/state", auth=bearer), 401)
check("the new token", request("GET", "/state", auth="Bearer " + new), 200)
bearer = "Bearer " + new

# Ten wrong tokens from one peer in a minute: its refusals wait (2 s); the right token from the
# same peer never does, nor do other peers.
for _ in range(10):
    request("GET", "/state", auth="Bearer wrongwrong", source="127.0.0.5")
slowed = request("GET", "/state", auth="Bearer wrongwrong", source="127.0.0.5")
if slowed[0] != 401 or slowed[2] < 1.5:
    fail("the peer with ten wrong tokens waits for its refusal: %r after %.2f s" % (slowed[0], slowed[2]))
owner = request("GET", "/state", auth=bearer, source="127.0.0.5")
if owner[0] != 200 or owner[2] > 1:
    fail("the right token from that peer does not wait: %r after %.2f s" % (owner[0], owner[2]))
other = request("GET", "/state", auth=bearer, source="127.0.0.6")
if other[0] != 200 or other[2] > 1:
    fail("another peer does not wait: %r after %.2f s" % (other[0], other[2]))

# The Host check on loopback: another name is misdirected (a web page's DNS rebinding), none is bad.
for name, data, status in [
        ("another name", "GET /state HTTP/1.1\r\nHost: evil.example:%d\r\nAuthorization: %s\r\n\r\n" % (port, bearer), 421),
        ("another port", "GET /state HTTP/1.1\r\nHost: 127.0.0.1:1\r\nAuthorization: %s\r\n\r\n" % bearer, 421),
        ("localhost", "GET /state HTTP/1.1\r\nHost: localhost:%d\r\nAuthorization: %s\r\n\r\n" % (port, bearer), 200),
        ("no Host", "GET /state HTTP/1.1\r\nAuthorization: %s\r\n\r\n" % bearer, 400)]:
    got = exchange(data.encode())
    if got[0] != status:
        fail("Host check, %s: %r (want %d)" % (name, got[0], status))

# 1,000 idle connections, then a probe is answered within 1 s.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
held = []
for i in range(1000):
    c = socket.socket()
    c.setblocking(False)
    c.connect_ex(("127.0.0.1", port))
    held.append(c)
time.sleep(0.5)
probe = request("GET", "/state", auth=bearer, source="127.0.0.7")
if probe[0] != 200 or probe[2] > 1:
    fail("the probe beside 1,000 idle connections: %r after %.2f s" % (probe[0], probe[2]))
else:
    print("probe beside 1,000 idle connections: %.3f s" % probe[2])
for c in held:
    c.close()

# A flood of 4,500 concurrent connections from rotating 127.x.y.z sources: idle ones, ones that
# send half a head, and ones with wrong tokens (slowed, all together, after 100 in a minute). New
# connections beyond the limit with every one busy are refused at once; a probe with the token
# from another address is answered within 1 s throughout.
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 10000), hard))
import selectors, threading
flood, kinds = [], ["idle", "partial", "wrong"]
sources = ["127.%d.%d.%d" % (10 + i // 62500, (i // 250) % 250, i % 250 + 1) for i in range(4500)]
def open_one(i):
    c = socket.socket()
    c.setblocking(False)
    c.bind((sources[i], 0))
    c.connect_ex(("127.0.0.1", port))
    return c
started = time.monotonic()
probes, worst, refused = 0, 0.0, 0
for i in range(4500):
    flood.append((open_one(i), kinds[i % 3]))
    if i % 500 == 499:
        time.sleep(0.05)
        for c, kind in flood[-500:]:
            try:
                if kind == "partial":
                    c.send(b"GET /state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port)
                elif kind == "wrong":
                    c.send(b"GET /state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer wrongwrong\r\n\r\n" % port)
            except OSError:
                pass  # closed to make room, or refused
        probe = request("GET", "/state", auth=bearer, source="127.0.0.8")
        probes += 1
        worst = max(worst, probe[2])
        if probe[0] != 200 or probe[2] > 1:
            fail("the probe beside %d flooding connections: %r after %.2f s" % (i + 1, probe[0], probe[2]))
for c, kind in flood:
    try:
        if c.recv(64).startswith(b"HTTP/1.1 503"):
            refused += 1
    except OSError:
        pass
    c.close()
print("probe beside 4,500 flooding connections: %d probes, slowest %.3f s; %d told 503 at once; %.1f s in all"
      % (probes, worst, refused, time.monotonic() - started), flush=True)
# Failures are logged as a count per 10 s: one more wrong token once the interval is over brings
# the count of the flood's into the log.
time.sleep(max(0.0, 10.5 - (time.monotonic() - started)))
request("GET", "/state", auth="Bearer wrongwrong", source="127.0.0.9")
print("remote: %d failures" % failures, flush=True)
sys.exit(1 if failures else 0)
PY
pw_check "the client's checks" [ $? = 0 ]
pw_check "refused tokens are logged as a count" mixer_logged "more refused (wrong or missing token) in the"
logged=$(grep -c "token (GET" "$PW_ROOT/mixer.log")
pw_check "not a line each ($logged lines for about 1,500 wrong tokens)" [ "$logged" -le 12 ]
# The switch is followed live: turned off by an edit, the port closes; on again, it opens.
config=$XDG_CONFIG_HOME/quorel/config.json
python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); c["remote"] = False; open(sys.argv[1], "w").write(json.dumps(c))' "$config"
pw_eventually "switched off" sh -c "! python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", $port), timeout=1)' 2>/dev/null"
python3 -c 'import json, sys; c = json.load(open(sys.argv[1])); c["remote"] = True; open(sys.argv[1], "w").write(json.dumps(c))' "$config"
pw_eventually "switched on again" python3 -c "import socket; socket.create_connection((\"127.0.0.1\", $port), timeout=1)"
pw_check "the mixer still answers" "$QUOREL" mixer status > /dev/null
pw_finish
