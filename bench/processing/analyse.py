#!/usr/bin/env python3
"""Analyses for bench/processing.sh (pure Python, 16-bit WAV files).

  analyse.py delay FILE            median distance in frames from each loud click (> 0.35) to the
                                   half-height click (0.18 … 0.32) that follows it within
                                   200 ms; 0 for a click with no such copy but both levels in
                                   one sample (at least 0.68: the two arrived together)
  analyse.py compare LIVE WANT     aligns both at their first sample above 0.05 and compares the
                                   RMS of 100 ms windows (those above -60 dBFS in WANT): prints
                                   the largest and the median difference in dB and LIVE's peak
  analyse.py top FILE              sums pw-top's ERR column over the nodes of its last screen
"""
import math
import re
import statistics
import struct
import sys
import wave


def read(path):
    with wave.open(path, "rb") as w:
        ch, n = w.getnchannels(), w.getnframes()
        data = struct.unpack("<%dh" % (n * ch), w.readframes(n))
    return [x / 32768 for x in data[::ch]], w.getframerate()


def delay(path):
    x, rate = read(path)
    loud = [i for i in range(1, len(x)) if abs(x[i]) > 0.35 and abs(x[i - 1]) <= 0.35]
    found = []
    for i in loud:
        window = range(i + 1, min(len(x), i + rate // 5))
        quiet = [j for j in window if 0.18 <= abs(x[j]) <= 0.32]
        if quiet:
            found.append(quiet[0] - i)
        elif abs(x[i]) >= 0.68:
            # No later copy, and the click is its own level (0.5) plus the copy's (0.25): the
            # two arrived together, a delay of 0.
            found.append(0)
    if not found:
        sys.exit("no click pairs found")
    print("%d %d %d" % (statistics.median(found), min(found), max(found)))


def compare(live_path, want_path):
    live, rate = read(live_path)
    want, _ = read(want_path)
    start = lambda s: next(i for i, v in enumerate(s) if abs(v) > 0.05)
    a, b = start(live), start(want)
    live, want = live[a:], want[b:]
    n = rate // 10
    diffs = []
    for k in range(3, min(len(live), len(want)) // n - 3):
        w = want[k * n:(k + 1) * n]
        l = live[k * n:(k + 1) * n]
        rw = math.sqrt(sum(v * v for v in w) / n)
        rl = math.sqrt(sum(v * v for v in l) / n)
        if rw > 1e-3 and rl > 0:
            diffs.append(abs(20 * math.log10(rl / rw)))
    peak = max(abs(v) for v in live)
    print("%.3f %.3f %.4f %d" % (max(diffs), statistics.median(diffs), peak, len(diffs)))


def top(path):
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "\n", open(path, errors="replace").read())
    screens = text.split("ERR FORMAT")
    errors = 0
    for line in screens[-1].split("\n"):
        f = line.split()
        if len(f) >= 9 and f[0] in ("R", "I", "S") and f[1].isdigit() and f[8].isdigit():
            errors += int(f[8])
    print(errors)


if __name__ == "__main__":
    {"delay": delay, "compare": compare, "top": top}[sys.argv[1]](*sys.argv[2:])
