// The running mixer's status as one line for a status bar: waybar's custom module (a JSON object
// with text, tooltip, class and percentage) and i3blocks or polybar (plain text). The text names
// the front application with its volume or "muted", then the sleep timer and quiet hours while
// they are on; the tooltip gives every application, the default output and the timers.
//
//   MixerStatus s;  // Firefox in front at 80 %, a sleep timer with 25 minutes left
//   auto line = StatusBar::line(s);
//   line.text                    // -> "Firefox 80% · sleep 25 min"
//   StatusBar::waybar(line)      // -> {"text":"Firefox 80% · sleep 25 min","tooltip":"…",
//                                //     "class":["sleep"],"percentage":80}
//   StatusBar::i3blocks(line)    // -> "Firefox 80% · sleep 25 min"
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mixer/status.h"

namespace quorel::cli::StatusBar {

struct Line {
  std::string text;                  // one short line
  std::string tooltip;               // several lines
  std::vector<std::string> classes;  // "muted", "sleep", "quiet", "idle" (nothing in front), "disconnected"
  std::int64_t percentage = 0;       // the front application's volume (0 … 200), 0 with none
  friend bool operator==(const Line&, const Line&) = default;
};

// The line for a status; texts from other programs are made printable on one line.
[[nodiscard]] Line line(const MixerStatus& status);

// One compact JSON object without a newline: {"text","tooltip","class":[…],"percentage"}.
[[nodiscard]] std::string waybar(const Line& line);
// The text alone (i3blocks' full_text; polybar's label).
[[nodiscard]] std::string i3blocks(const Line& line);

}  // namespace quorel::cli::StatusBar
