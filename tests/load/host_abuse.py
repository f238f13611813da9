#!/usr/bin/env python3
"""Abuse of a running widget host on loopback, while a probe keeps asking for the page.

Usage: host_abuse.py PORT
Prints one line per check and exits 1 on the first broken one. Every loop is bounded and every
socket has a timeout, so the script ends by itself whatever the host does.
"""
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
PORT = int(sys.argv[1])
GOOD = b"GET /?family=small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, flush=True)


def connect(timeout=30.0):
    s = socket.create_connection((HOST, PORT), timeout=timeout)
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


def exchange(payload, half_close=True, timeout=30.0):
    with connect(timeout) as s:
        s.sendall(payload)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        return read_all(s)


def status(response):
    parts = response.split(b" ", 2)
    return int(parts[1]) if len(parts) > 2 and parts[0] == b"HTTP/1.1" and parts[1].isdigit() else None


# A well-formed request every 0.25 s for as long as the abuse lasts; each must be answered 200.
# While idle clients fill every slot it may wait in the listen queue: up to 60 s is allowed.
probe_stop = threading.Event()
probe_results = []


def probe():
    while not probe_stop.is_set() and len(probe_results) < 2000:
        try:
            probe_results.append(status(exchange(GOOD, timeout=60.0)))
        except OSError as e:
            probe_results.append(repr(e))
        probe_stop.wait(0.25)


def slow_client(results):
    """One byte per second of a well-formed request: the 5 s limit closes it before it is complete."""
    start = time.monotonic()
    try:
        with connect() as s:
            for byte in GOOD:  # 50 bytes would take 50 s: far past the limit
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


def big_client(results):
    """1 MiB of body after a head announcing it: the host answers 400 at 16 KiB and closes."""
    body = b"x" * (1 << 20)
    head = b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body)
    got = b""
    try:
        with connect() as s:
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


def idle_clients(count, results):
    """`count` connections that send nothing; when each was closed, relative to the start."""
    start = time.monotonic()
    sockets = []
    for _ in range(count):
        try:
            sockets.append(connect(timeout=60.0))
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


def main():
    # The documented limits, one at a time on a quiet host.
    if status(exchange(GOOD)) != 200:
        fail("a well-formed request is not answered 200")
    over = exchange(b"GET /" + b"a" * (16 * 1024) + b" HTTP/1.1\r\n", half_close=False)
    print("16 KiB head without its end ->", status(over), flush=True)
    if status(over) != 400:
        fail("a request head of 16 KiB is not answered 400")
    cases = [
        (b"GARBAGE\r\n\r\n", 400),                                   # one word: no request line
        (b"\r\n\r\n", 400),                                          # empty request line
        (b"GET\x00/ HTTP/1.1\r\n\r\n", 400),                         # NUL, one word
        (b"POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400),    # negative length
        # Raw bytes outside ASCII make the target no URL: it is read as "/" with no query.
        (b"GET /\xff\xfe\xc3 HTTP/1.1\r\n\r\n", 200),
        (b"GET /?family=\xc3\x28 HTTP/1.1\r\n\r\n", 200),
        # Percent-encoded invalid UTF-8 decodes to U+FFFD: an unknown path, an unknown family.
        (b"GET /%ff%c0%af HTTP/1.1\r\n\r\n", 404),
        (b"GET /?family=%ff%fe HTTP/1.1\r\n\r\n", 400),
        (b"GET http://[::1 HTTP/1.1\r\nX: \xf5\xff\r\n\r\n", 200),   # target that is no URL: path "/"
        (b"DELETE / HTTP/1.1\r\n\r\n", 400),                         # method not served
    ]
    for request, expected in cases:
        got = status(exchange(request))
        print("%r -> %s" % (request[:40], got), flush=True)
        if got != expected:
            fail("%r answered %s, expected %s" % (request, got, expected))

    # Then the abuse, with the probe running: slow and 1 MiB clients together, then the idle
    # ones (apart, so that the slow clients are not held in the listen queue behind them).
    t = threading.Thread(target=probe)
    t.start()
    slow, big, idle = [], [], []
    for group in ([threading.Thread(target=slow_client, args=(slow,)) for _ in range(3)] +
                  [threading.Thread(target=big_client, args=(big,)) for _ in range(2)],
                  [threading.Thread(target=idle_clients, args=(200, idle))]):
        for w in group:
            w.start()
        for w in group:
            w.join(120)
    probe_stop.set()
    t.join(90)

    print("slow clients closed after (s):", ["%.1f" % x if isinstance(x, float) else x for x in slow], flush=True)
    for x in slow:
        if not isinstance(x, float) or not (4.0 <= x <= 15.0):
            fail("a slow client was not closed by the 5 s limit: %r" % (x,))
    print("1 MiB clients:", big, flush=True)
    for x in big:
        if x not in (400, "reset"):
            fail("a 1 MiB request ended with %r" % (x,))
    times = sorted(x for x in idle if isinstance(x, float))
    print("idle clients: %d closed, first after %.1f s, last after %.1f s" % (len(times), times[0], times[-1]) if times else "idle clients: none closed", flush=True)
    if len(times) != 200:
        fail("not every idle client was closed: %r" % ([x for x in idle if not isinstance(x, float)],))
    # 64 at once: the first wave (about 5 s) holds at most 64 of them, the rest wait their turn.
    first_wave = sum(1 for x in times if x < times[0] + 2.5) if times else 0
    print("idle clients closed in the first wave:", first_wave, flush=True)
    if not times or first_wave > 64 or times[-1] < 10.0:
        fail("the idle clients were not served at most 64 at once")
    ok = sum(1 for r in probe_results if r == 200)
    print("probe: %d well-formed requests during the abuse, %d answered 200" % (len(probe_results), ok), flush=True)
    if ok == 0 or ok != len(probe_results):
        fail("well-formed requests failed during the abuse: %r" % ([r for r in probe_results if r != 200][:5],))
    if status(exchange(GOOD)) != 200:
        fail("the host does not answer after the abuse")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
