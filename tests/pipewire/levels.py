#!/usr/bin/env python3
"""Windowed levels of test tones in a recording, robust to dropouts.

Usage: levels.py FILE.wav FREQUENCY... [--from SECONDS] [--to SECONDS] [--window MS] [--channel N]

Prints, for each frequency, the median over 100 ms windows of the tone's amplitude in dBFS
(Goertzel on channel N, default 0 (the first), a full-scale sine reads 0 dB), one number per
line; -120 for
silence. Windows that are exact digital silence (dropouts of a loaded machine) are skipped
unless every window is silent. The first and last 200 ms are left out by default.
"""
import math
import struct
import sys
import wave


def main(argv):
    args = list(argv[1:])
    opts = {"--from": 0.2, "--to": None, "--window": 100.0, "--channel": 0}
    for key in list(opts):
        if key in args:
            i = args.index(key)
            opts[key] = float(args[i + 1])
            del args[i:i + 2]
    path, freqs = args[0], [float(f) for f in args[1:]]
    with wave.open(path, "rb") as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    if width != 2:
        sys.exit("levels.py: expected 16-bit samples")
    count = len(frames) // (2 * channels)
    samples = struct.unpack("<%dh" % (count * channels), frames[: count * 2 * channels])[int(opts["--channel"])::channels]
    end = count / rate - 0.2 if opts["--to"] is None else opts["--to"]
    size = int(rate * opts["--window"] / 1000)
    starts = range(int(opts["--from"] * rate), int(end * rate) - size + 1, size)
    windows = [samples[s:s + size] for s in starts]
    live = [w for w in windows if any(w)] or windows
    for f in freqs:
        coeff = 2 * math.cos(2 * math.pi * f / rate)
        levels = []
        for w in live:
            s1 = s2 = 0.0
            for x in w:
                s0 = x + coeff * s1 - s2
                s2, s1 = s1, s0
            power = s1 * s1 + s2 * s2 - coeff * s1 * s2
            amplitude = 2 * math.sqrt(max(power, 0.0)) / len(w) / 32768
            levels.append(20 * math.log10(amplitude) if amplitude > 1e-6 else -120.0)
        levels.sort()
        print("%.1f" % (levels[len(levels) // 2] if levels else -120.0))


if __name__ == "__main__":
    main(sys.argv)
