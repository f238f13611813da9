#!/usr/bin/env python3
"""Writes a PipeWire client configuration that runs PipeWire's own filter-chain module
(libpipewire-module-filter-chain) with built-in biquads: one virtual sink per NAME, each a
ten-band equaliser laid out as the mixer's (32 Hz low shelf Q 0.707, peaking bands Q 1.1 from
64 Hz to 8 kHz, 16 kHz high shelf Q 0.707), a second one when --system-eq is given, and a
built-in mixer as the output gain, playing to test_sink. Run it with `pipewire -c FILE`.

Usage: filter_chain.py --eq G0,…,G9 [--system-eq G0,…,G9] [--gain LINEAR] NAME…
The sinks are "fc.NAME" (Audio/Sink) and their outputs "fc.NAME.out".
"""
import argparse

FREQUENCIES = [32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]


def bands(prefix, gains):
    nodes = []
    for i, (f, g) in enumerate(zip(FREQUENCIES, gains)):
        label, q = ("bq_lowshelf", 0.707) if i == 0 else ("bq_highshelf", 0.707) if i == 9 else ("bq_peaking", 1.1)
        nodes.append('{ type = builtin name = %s%d label = %s control = { "Freq" = %g "Q" = %g "Gain" = %g } }'
                     % (prefix, i, label, f, q, g))
    return nodes


def module(name, eq, system_eq, gain):
    nodes = bands("eq", eq) + (bands("sys", system_eq) if system_eq else [])
    names = [n.split("name = ")[1].split()[0] for n in nodes]
    nodes.append('{ type = builtin name = gain label = mixer control = { "Gain 1" = %g } }' % gain)
    links = ['{ output = "%s:Out" input = "%s:In" }' % (a, b) for a, b in zip(names, names[1:])]
    links.append('{ output = "%s:Out" input = "gain:In 1" }' % names[-1])
    return """  { name = libpipewire-module-filter-chain
    args = {
      node.description = "Filter-chain %(name)s"
      media.name = "Filter-chain %(name)s"
      filter.graph = {
        nodes = [
          %(nodes)s
        ]
        links = [
          %(links)s
        ]
      }
      audio.channels = 2
      audio.position = [ FL FR ]
      capture.props = { node.name = "fc.%(name)s" media.class = Audio/Sink }
      playback.props = { node.name = "fc.%(name)s.out" node.passive = true target.object = "test_sink" }
    }
  }""" % {"name": name, "nodes": "\n          ".join(nodes), "links": "\n          ".join(links)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--eq", required=True)
    p.add_argument("--system-eq")
    p.add_argument("--gain", type=float, default=1.0)
    p.add_argument("names", nargs="+")
    a = p.parse_args()
    gains = lambda text: [float(g) for g in text.split(",")]
    eq = gains(a.eq)
    system_eq = gains(a.system_eq) if a.system_eq else None
    print("context.properties = { log.level = 0 }")
    print("context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }")
    print("context.modules = [")
    print("  { name = libpipewire-module-rt args = {} flags = [ ifexists nofail ] }")
    print("  { name = libpipewire-module-protocol-native }")
    print("  { name = libpipewire-module-client-node }")
    print("  { name = libpipewire-module-adapter }")
    for name in a.names:
        print(module(name, eq, system_eq, a.gain))
    print("]")


if __name__ == "__main__":
    main()
