#!/usr/bin/env python3
"""Abuse of a running widget host on loopback, while a probe keeps asking for the page.

Usage:
  host_abuse.py abuse PORT STATE_FILE    the documented limits, malformed and foreign requests,
                                         slow, large and idle clients, a FIFO, a link to /dev/zero
                                         and a 200 MB file in place of the state file, live pages
  host_abuse.py holders PORT [COUNT]     COUNT (1000) connections held idle or trickling bytes
                                         while a probe's requests must be answered within 1 s
  host_abuse.py descriptors PORT STATE_FILE PID HOST_STDERR
                                         a host out of file descriptors: it must answer 503 with
                                         the reason, not "no state"
Prints one line per check and exits 1 when one is broken. Every loop is bounded and every socket
has a timeout, so the script ends by itself whatever the host does.
"""
import os
import resource
import select
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


def connect(port, timeout=30.0):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.settimeout(timeout)
    return s


def read_all(s, limit=1 << 22):
    """Everything the host sends until it closes (or a reset); b"" when nothing came."""
    data = b""
    try:
        while len(data) < limit:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return data


def good(port, target="/?family=small", host=None):
    host = host or "127.0.0.1:%d" % port
    return b"GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (target.encode(), host.encode())


def exchange(port, payload, half_close=True, timeout=30.0):
    with connect(port, timeout) as s:
        s.sendall(payload)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        return read_all(s)


def status(response):
    parts = response.split(b" ", 2)
    return int(parts[1]) if len(parts) > 2 and parts[0] == b"HTTP/1.1" and parts[1].isdigit() else None


def timed(port, payload=None):
    """(status, seconds, response) of one well-formed request."""
    start = time.monotonic()
    try:
        response = exchange(port, payload or good(port), timeout=20.0)
    except OSError as e:
        return repr(e), time.monotonic() - start, b""
    return status(response), time.monotonic() - start, response


class Probe:
    """A well-formed request every `every` seconds while running; each must be answered 200
    within `bound` seconds (when given)."""

    def __init__(self, port, every=0.25, bound=None):
        self.port, self.every, self.bound = port, every, bound
        self.results = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop.is_set() and len(self.results) < 5000:
            code, seconds, _ = timed(self.port)
            self.results.append((code, seconds))
            self.stop.wait(self.every)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *args):
        self.stop.set()
        self.thread.join(90)

    def check(self, what):
        ok = [s for c, s in self.results if c == 200]
        worst = max((s for _, s in self.results), default=0.0)
        times = sorted(s for _, s in self.results)
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))] if times else 0.0
        print("probe during %s: %d requests, %d answered 200, p99 %.3f s, slowest %.3f s"
              % (what, len(self.results), len(ok), p99, worst), flush=True)
        if not ok or len(ok) != len(self.results):
            fail("well-formed requests failed during %s: %r" % (what, [r for r in self.results if r[0] != 200][:5]))
        if self.bound is not None and worst > self.bound:
            fail("a well-formed request took %.3f s during %s (bound %.1f s)" % (worst, what, self.bound))


def slow_client(port, results):
    """One byte per second of a well-formed request: the 5 s limit closes it before it is complete."""
    request = good(port)
    start = time.monotonic()
    try:
        with connect(port) as s:
            for byte in request:  # 60 bytes would take 60 s: far past the limit
                try:
                    s.sendall(bytes([byte]))
                except (BrokenPipeError, ConnectionResetError):
                    break
                s.settimeout(1.0)
                try:
                    if s.recv(65536) == b"":
                        break  # closed by the host
                    results.append("answered")  # an answer to an incomplete request
                    return
                except socket.timeout:
                    continue
                except ConnectionResetError:
                    break
            else:
                results.append("never closed")
                return
    except OSError as e:
        results.append(repr(e))
        return
    results.append(time.monotonic() - start)


def big_client(port, results):
    """1 MiB of body after a head announcing it: the host answers 400 at once and closes."""
    body = b"x" * (1 << 20)
    head = b"POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n" % (port, len(body))
    got = b""
    try:
        with connect(port) as s:
            sender = threading.Thread(target=lambda: _send_quietly(s, head + body))
            sender.start()
            got = read_all(s)
            sender.join(30)
    except OSError as e:
        results.append(repr(e))
        return
    # The host closes after its answer while bytes are still arriving; a reset may then eat the
    # answer on our side, but the connection must end either way and never with a page.
    results.append(status(got) if got else "reset")


def _send_quietly(s, data):
    try:
        s.sendall(data)
    except OSError:
        pass


def idle_clients(port, count, results):
    """`count` connections that send nothing; when each was closed, relative to the start."""
    start = time.monotonic()
    sockets = []
    for _ in range(count):
        try:
            sockets.append(connect(port, timeout=60.0))
        except OSError as e:
            results.append(repr(e))
    closed = [None] * len(sockets)

    def wait(i, s):
        try:
            s.recv(1)
        except OSError:
            pass
        closed[i] = time.monotonic() - start
        s.close()

    threads = [threading.Thread(target=wait, args=(i, s)) for i, s in enumerate(sockets)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(90)
    results.extend(closed)


def until(condition, seconds=5.0):
    """Waits for `condition()` (checked every 20 ms) at most `seconds`; whether it came true."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def make_big(path):
    with open(path, "wb") as f:
        f.truncate(200 << 20)  # sparse: only its size matters to a reader that checks it


def replace(path, make):
    """Puts something else at the state file's path."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    make(path)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def abuse(port, state):
    # The documented limits, one at a time on a quiet host.
    if status(exchange(port, good(port))) != 200:
        fail("a well-formed request is not answered 200")
    over = exchange(port, b"GET /" + b"a" * (16 * 1024) + b" HTTP/1.1\r\n", half_close=False)
    print("16 KiB head without its end ->", status(over), flush=True)
    if status(over) != 400:
        fail("a request head of 16 KiB is not answered 400")
    h = b"Host: 127.0.0.1:%d\r\nConnection: close\r\n" % port
    cases = [
        # Answered at once, without waiting for the client to stop sending (no half-close).
        (b"GARBAGE\r\n\r\n", 400, False),                        # one word: no request line
        (b"\r\n\r\n", 400, False),                               # empty request line
        (b"GET\x00/ HTTP/1.1\r\n\r\n", 400, False),              # NUL in the method
        (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 400, False),  # a TLS hello
        (b"POST /x HTTP/1.1\r\n" + h + b"Content-Length: -5\r\n\r\n", 400, False),  # negative length
        # Raw bytes outside ASCII make the target no URL: it is read as "/" with no query.
        (b"GET /\xff\xfe\xc3 HTTP/1.1\r\n" + h + b"\r\n", 200, True),
        (b"GET /?family=\xc3\x28 HTTP/1.1\r\n" + h + b"\r\n", 200, True),
        # Percent-encoded invalid UTF-8 decodes to U+FFFD: an unknown path, an unknown family.
        (b"GET /%ff%c0%af HTTP/1.1\r\n" + h + b"\r\n", 404, True),
        (b"GET /?family=%ff%fe HTTP/1.1\r\n" + h + b"\r\n", 400, True),
        (b"GET http://[::1 HTTP/1.1\r\n" + h + b"X: \xf5\xff\r\n\r\n", 200, True),  # target that is no URL: "/"
        (b"DELETE / HTTP/1.1\r\n" + h + b"\r\n", 400, True),     # method not served
        # Requests for another site's name (DNS rebinding) or without a Host are refused.
        (good(port, "/", "evil.example:%d" % port), 421, True),
        (good(port, "/snapshot", "evil.example"), 421, True),
        (good(port, "/", "127.0.0.1:%d" % (port + 1)), 421, True),
        (b"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 400, True),
        (good(port, "/", "localhost:%d" % port), 200, True),
    ]
    for request, expected, half_close in cases:
        code, seconds, response = None, 0.0, b""
        start = time.monotonic()
        response = exchange(port, request, half_close=half_close, timeout=20.0)
        seconds = time.monotonic() - start
        code = status(response)
        print("%r -> %s in %.3f s" % (request[:40], code, seconds), flush=True)
        if code != expected:
            fail("%r answered %s, expected %s" % (request, code, expected))
        if seconds > 1.0:
            fail("%r took %.3f s to answer" % (request, seconds))
        if code == 421 and b"Misdirected Request" not in response:
            fail("a foreign Host is not answered 421 Misdirected Request")
    page = exchange(port, good(port, "/"))
    for header in (b"\r\nX-Frame-Options: DENY\r\n", b"\r\nReferrer-Policy: no-referrer\r\n",
                   b"frame-ancestors 'none'"):
        if header not in page:
            fail("the page lacks %r" % header)

    # The state file: whatever stands at its path, requests are answered within 1 s and the host
    # reads nothing big.
    with open(state, "rb") as f:
        original = f.read()
    attacks = [
        ("a FIFO", lambda p: os.mkfifo(p, 0o600)),
        ("a link to /dev/zero", lambda p: os.symlink("/dev/zero", p)),
        ("a 200 MB file", make_big),
    ]
    for name, make in attacks:
        with Probe(port, every=0.05, bound=1.0) as probe:
            replace(state, make)
            shown = until(lambda: b"Open Quorel to see your mix here." in timed(port, good(port, "/"))[2], 3.0)
            time.sleep(0.5)
        probe.check(name + " as the state file")
        if not shown:
            fail("%s as the state file: the page without state is not shown" % name)
        replace(state, lambda p: open(p, "wb").write(original))
        if not until(lambda: b"Open Quorel" not in timed(port, good(port, "/"))[2], 3.0):
            fail("the state is not shown again after %s" % name)

    # Live pages: the host follows at most 64 at once; the others are told to fall back.
    streams, answers = [], []
    for _ in range(80):
        s = connect(port, timeout=10.0)
        s.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        streams.append(s)
    for s in streams:
        try:
            answers.append(status(s.recv(4096)))
        except OSError as e:
            answers.append(repr(e))
    print("80 event streams:", {a: answers.count(a) for a in set(answers)}, flush=True)
    if answers.count(200) != 64 or answers.count(503) != 16:
        fail("the host does not follow exactly 64 live pages: %r" % answers)
    for s in streams:
        s.close()

    # Then the abuse, with the probe running: slow and 1 MiB clients together, then idle ones.
    with Probe(port) as probe:
        slow, big, idle = [], [], []
        for group in ([threading.Thread(target=slow_client, args=(port, slow)) for _ in range(3)] +
                      [threading.Thread(target=big_client, args=(port, big)) for _ in range(2)],
                      [threading.Thread(target=idle_clients, args=(port, 200, idle))]):
            for w in group:
                w.start()
            for w in group:
                w.join(120)
    probe.check("slow, large and idle clients")

    print("slow clients closed after (s):", ["%.1f" % x if isinstance(x, float) else x for x in slow], flush=True)
    for x in slow:
        if not isinstance(x, float) or not (4.0 <= x <= 12.0):
            fail("a slow client was not closed by the 5 s limit: %r" % (x,))
    print("1 MiB clients:", big, flush=True)
    for x in big:
        if x not in (400, "reset"):
            fail("a 1 MiB request ended with %r" % (x,))
    times = sorted(x for x in idle if isinstance(x, float))
    print("idle clients: %d closed, first after %.1f s, last after %.1f s" % (len(times), times[0], times[-1])
          if times else "idle clients: none closed", flush=True)
    if len(times) != 200 or times[0] < 4.0 or times[-1] > 12.0:
        fail("the idle clients were not closed by the 5 s limit: %r" % ([x for x in idle if not isinstance(x, float)],))
    if status(exchange(port, good(port))) != 200:
        fail("the host does not answer after the abuse")


def holders(port, count):
    """`count` connections held open (half idle, half trickling a byte every 0.5 s) for 4 s while
    a probe asks every 0.1 s; every probe must be answered 200 within 1 s."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 256)), hard))
    held = []
    refused = 0
    for i in range(count):
        try:
            s = socket.create_connection((HOST, port), timeout=10.0)
            s.setblocking(False)
            held.append(s)
        except OSError:
            refused += 1
    with Probe(port, every=0.1, bound=1.0) as probe:
        request = good(port)
        sent = [0] * len(held)
        end = time.monotonic() + 4.0
        while time.monotonic() < end:
            for i, s in enumerate(held):
                if i % 2 == 1 and sent[i] < len(request) - 1:  # never the last byte
                    try:
                        s.send(request[sent[i]:sent[i] + 1])
                        sent[i] += 1
                    except OSError:
                        pass
            time.sleep(0.5)
    probe.check("%d held connections (%d refused)" % (count, refused))
    # How many the host closed to make room (or for their deadline) by now.
    readable, _, _ = select.select(held, [], [], 0)
    closed = 0
    for s in readable:
        try:
            if s.recv(1) == b"":
                closed += 1
        except OSError:
            closed += 1
    print("held connections closed by the host so far: %d of %d" % (closed, len(held)), flush=True)
    for s in held:
        s.close()


def descriptors(port, state, pid, stderr):
    """The host has no descriptor to spare: hold what it has, change the state file, ask."""
    with open("/proc/%d/limits" % pid) as f:
        soft = int(next(line for line in f if line.startswith("Max open files")).split()[3])

    def used():  # descriptors below the limit (one inherited above it takes no place)
        return sum(1 for fd in os.listdir("/proc/%d/fd" % pid) if int(fd) < soft)
    spare = soft - used()
    print("host: %d of %d descriptors in use, %d spare" % (soft - spare, soft, spare), flush=True)
    held = [connect(port, timeout=10.0) for _ in range(max(spare, 0))]
    if not until(lambda: used() >= soft):
        fail("the host did not take the connections (%d of %d descriptors in use)" % (used(), soft))
    with open(state, "rb") as f:
        original = f.read()
    tmp = state + ".new"
    with open(tmp, "wb") as f:
        f.write(original.replace(b'"macVolume": ', b'"macVolume": 1'))
    os.rename(tmp, state)
    # The host warns when it could not read the new file.
    if not until(lambda: b"Too many open files" in open(stderr, "rb").read()):
        fail("the host did not warn that it could not read the state file")
    code, seconds, response = timed(port, good(port, "/"))
    body = response.split(b"\r\n\r\n", 1)[-1]
    print("out of descriptors: / -> %s in %.3f s: %r" % (code, seconds, body[:160]), flush=True)
    if code != 503 or b"Too many open files" not in body:
        fail("out of descriptors, / answered %s, not 503 with the reason" % code)
    if b"Open Quorel" in body:
        fail("out of descriptors, the page says there is no state")
    for s in held:
        s.close()
    # The host tries again every second, and before answering for the state.
    shown = until(lambda: timed(port, good(port, "/"))[0] == 200)
    print("with descriptors again: / -> %s" % ("200" if shown else "not 200"), flush=True)
    if not shown:
        fail("the host does not show the state again once it has descriptors")


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "abuse":
        abuse(port, sys.argv[3])
    elif mode == "holders":
        holders(port, int(sys.argv[3]) if len(sys.argv) > 3 else 1000)
    elif mode == "descriptors":
        descriptors(port, sys.argv[3], int(sys.argv[4]), sys.argv[5])
    else:
        print(__doc__)
        return 2
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
