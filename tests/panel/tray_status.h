// The mixer's answer to the panel's subscription, as the tray's tests need it: applications "a"
// (playing) and "b", all muted or not, a sleep timer, quiet hours, and the configuration's key step.
//
//   FakeConnection c;  PanelModel panel(c);  c.up();
//   c.push(trayStatus({.secondPlaying = true, .keyStep = 5}));
//   panel.apps()->rowCount()      // -> 2; a wheel notch then asks for "up?app=front&by=5"
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/config/config.h"
#include "core/json/json.h"
#include "mixer/status.h"

namespace quorel {

struct TrayStatus {
  bool secondPlaying = true;
  bool allMuted = false;
  std::optional<std::int64_t> sleepLeft{};  // minutes of a running sleep timer
  bool quiet = false;
  std::optional<std::int64_t> keyStep{};    // with the settings, else none sent
};

inline std::string trayStatus(const TrayStatus& t) {
  MixerStatus s;
  s.connected = true;
  for (const auto& [key, playing] : {std::pair{"a", true}, std::pair{"b", t.secondPlaying}}) {
    MixerStatus::Application app;
    app.id = key;
    app.name = key;
    app.playing = playing;
    app.muted = t.allMuted;
    s.applications.push_back(app);
  }
  if (t.sleepLeft) s.sleep = MixerStatus::Sleep{.minutesLeft = *t.sleepLeft, .end = "2026-12-17T08:00:00Z", .level = 1};
  s.quiet = {.active = t.quiet, .forced = std::nullopt, .schedule = "off", .cap = 40, .enabled = std::nullopt, .start = std::nullopt, .end = std::nullopt, .startMinute = std::nullopt, .endMinute = std::nullopt};
  if (t.keyStep) {
    s.settings = MixerStatus::Settings::of(Config{});
    s.settings->keyStep = *t.keyStep;
  }
  json::Value v = json::Value::object();
  v["ok"] = true;
  v["status"] = json::toValue(s);
  return json::dump(v);
}

}  // namespace quorel
