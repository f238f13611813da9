#!/usr/bin/env python3
"""A fake mixer for the panel's screenshots: serves the control socket's protocol for the panel
(subscribe with status and level pushes, link commands for volume and mute, configure requests
answered ok) from a fixed scenario, on $XDG_RUNTIME_DIR/quorel/control.

  fake_mixer.py demo     three applications, an output with a guessed headphone correction,
                         another with an imported one
  fake_mixer.py eight    eight applications with long and right-to-left names

Its status carries the settings the panel shows (an application's equaliser, a device rule, the
quiet-hours window, the switches and the system equaliser), as the mixer's does. Stops on SIGTERM.
"""
import json
import math
import os
import selectors
import signal
import socket
import sys
import time
import urllib.parse

LEVEL_INTERVAL = 0.05  # 20 pushes a second, as the mixer does


FLAT = [0] * 10


def app(key, name, volume=100, muted=False, playing=True, output=None, sound=None):
    a = {"id": key, "name": name, "volume": volume, "effectiveVolume": volume, "muted": muted,
         "playing": playing, "streams": []}
    if output:
        a["output"] = output
    a["sound"] = sound or {"eq": FLAT, "eqPreset": "Flat", "balance": 0, "mono": False, "autoLevel": False,
                           "spikeGuard": False}
    return a


RADIO_SOUND = {"eq": [6, 5, 4, 2, 0, 0, 0, 0, 0, 0], "eqPreset": "Bass boost", "balance": -0.2, "mono": False,
               "autoLevel": False, "spikeGuard": True}


def scenario(name, socket_path):
    outputs = [
        {"id": 40, "name": "alsa_output.usb-headphones", "description": "USB headphones", "volume": 64,
         "muted": False, "default": True,
         "headphone": {"model": "Sennheiser HD 600", "from": "name", "source": "oratory1990", "applies": True,
                       "text": "Sennheiser HD 600 (guessed from \"Sennheiser HD 600\"; oratory1990)"}},
        {"id": 41, "name": "alsa_output.pci-speakers", "description": "Built-in speakers", "volume": 40,
         "muted": False, "default": False,
         "headphone": {"model": "Desk speakers", "from": "rule", "source": "imported", "applies": True,
                       "text": "Desk speakers (named by the device rule; imported)"},
         "rule": {"deviceUID": "alsa_output.pci-speakers", "deviceName": "Built-in speakers", "maxVolume": 80,
                  "headphone": "Desk speakers"}},
    ]
    if name == "demo":
        apps = [app("org.example.Radio", "Radio", 80, sound=RADIO_SOUND), app("org.example.Podcast", "Podcast", 100, muted=True),
                app("org.example.Game", "Game", 135, output="alsa_output.pci-speakers")]
    else:
        apps = [
            app("org.example.Radio", "Radio", 80, sound=RADIO_SOUND),
            app("org.example.Podcast", "Podcast", 100, muted=True),
            app("org.example.Game", "Game", 135),
            app("org.example.Long", "A media player with a remarkably long name that cannot fit on one row at all", 60),
            app("org.example.Arabic", "مشغل الموسيقى العربي", 90),
            app("org.example.Hebrew", "נגן המוזיקה", 110, playing=False),
            app("org.example.Japanese", "音楽プレーヤー", 70),
            app("org.example.Browser", "Web browser", 200),
        ]
    return {
        "connected": True, "applications": apps, "front": apps[0]["id"], "outputs": outputs, "inputs": [],
        "profiles": ["Evening", "Work"], "activeProfile": "Evening",
        "sleep": {"minutesLeft": 25, "end": "2026-12-17T08:00:00Z", "level": 1},
        "quiet": {"active": False, "schedule": "22:00–07:00", "cap": 40, "enabled": True, "start": "22:00",
                  "end": "07:00", "startMinute": 1320, "endMinute": 420},
        "settings": {"ducking": True, "duckLevel": 30, "hearing": False, "remote": False, "keyStep": 6,
                     "systemEQ": [0, 0, 0, 0, 0, 0, 1, 2, 2, 1], "systemEQPreset": "Custom"},
        "corrections": [{"name": "Desk speakers", "preamp": -2.5, "filters": 4}],
        "files": {"config": "/nonexistent/config.json", "state": "/nonexistent/state.json", "socket": socket_path},
    }


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "demo"
    runtime = os.path.join(os.environ["XDG_RUNTIME_DIR"], "quorel")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    path = os.path.join(runtime, "control")
    status = scenario(name, path)
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    server.setblocking(False)
    sel = selectors.DefaultSelector()
    sel.register(server, selectors.EVENT_READ)
    clients = {}  # socket -> {"buffer": bytes, "levels": bool}
    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))

    def send(conn, obj):
        try:
            conn.sendall((json.dumps(obj, ensure_ascii=False) + "\n").encode())
        except OSError:
            pass

    def push_status():
        for c in clients:
            send(c, {"status": status})

    def answer(conn, request):
        if "subscribe" in request:
            clients[conn]["levels"] = bool(request["subscribe"].get("levels"))
            send(conn, {"ok": True, "status": status})
        elif "status" in request:
            send(conn, {"ok": True, "status": status})
        elif "link" in request:
            url = urllib.parse.urlsplit("quorel://" + request["link"])
            q = dict(urllib.parse.parse_qsl(url.query))
            target = next((a for a in status["applications"] if a["id"] == q.get("app")), None)
            if url.netloc in ("volume", "mute", "unmute", "toggle-mute") and target is None:
                send(conn, {"ok": False, "error": "unknown application: " + q.get("app", "")})
                return
            if url.netloc == "volume":
                target["volume"] = target["effectiveVolume"] = int(q["value"])
            elif url.netloc in ("mute", "unmute", "toggle-mute"):
                target["muted"] = {"mute": True, "unmute": False}.get(url.netloc, not target["muted"])
            send(conn, {"ok": True, "message": "done", "command": {}})
            push_status()
        elif "token" in request:
            send(conn, {"ok": True, "token": "demo-token", "remote": False})
        else:
            send(conn, {"ok": True})

    next_levels = time.monotonic()
    t0 = next_levels
    while running[0]:
        timeout = max(0.0, next_levels - time.monotonic())
        for key, _ in sel.select(timeout):
            if key.fileobj is server:
                conn, _ = server.accept()
                conn.setblocking(False)
                clients[conn] = {"buffer": b"", "levels": False}
                sel.register(conn, selectors.EVENT_READ)
                continue
            conn = key.fileobj
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                sel.unregister(conn)
                clients.pop(conn, None)
                conn.close()
                continue
            clients[conn]["buffer"] += data
            while b"\n" in clients[conn]["buffer"]:
                line, clients[conn]["buffer"] = clients[conn]["buffer"].split(b"\n", 1)
                try:
                    answer(conn, json.loads(line))
                except (ValueError, KeyError, TypeError) as e:
                    send(conn, {"ok": False, "error": str(e)})
        if time.monotonic() >= next_levels:
            next_levels += LEVEL_INTERVAL
            t = time.monotonic() - t0
            levels = {a["id"]: round(0.35 + 0.3 * abs(math.sin(t * 3 + i)), 3)
                      for i, a in enumerate(status["applications"]) if a["playing"]}
            for c, state in list(clients.items()):
                if state["levels"]:
                    send(c, {"levels": levels})
    server.close()
    os.unlink(path)


if __name__ == "__main__":
    main()
