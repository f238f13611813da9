// Quiet hours: a daily window of minutes during which the volume is held under a ceiling.
//
//   QuietHours q;                       // disabled, 22:00 to 07:00, ceiling 40
//   q.enabled = true;
//   q.covers(1439)                      // -> true  (the window runs past midnight)
//   q.covers(420)                       // -> false (the end minute is outside)
//   QuietHours::label(q.start)          // -> "22:00"
//   q.schedule()                        // -> "22:00–07:00"
//   QuietHours::minute(parseRFC3339("2026-12-16T22:59:00Z").value(), Calendar{"Europe/Berlin"})
//                                       // -> 1439 (23:59 in Berlin)
//   json::decode<QuietHours>(R"({"enabled":true})")  // -> enabled, 1320, 420, 40
//   QuietHours::parseTime("22:30")      // -> 1350
//   json::decode<QuietHours>(R"({"start":"22:30","end":"6:45"})")  // -> start 1350, end 405
//   json::encode(QuietHours())          // -> {"enabled":false,"start":1320,"end":420,"cap":40}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "core/time/calendar.h"
#include "core/time/time_point.h"

namespace quorel {

struct QuietHours {
  bool enabled = false;        // whether the window applies at all
  std::int64_t start = 1320;   // first minute of the day inside the window (22:00)
  std::int64_t end = 420;      // first minute of the day after the window (07:00)
  std::int64_t cap = 40;       // volume ceiling in percent during the window

  friend bool operator==(const QuietHours&, const QuietHours&) = default;

  // Whether the window alone puts `minute` (hours * 60 + minutes) in quiet hours. A disabled
  // window, or one whose start equals its end, covers nothing. When start < end the window is
  // [start, end); otherwise it runs past midnight: minute >= start or minute < end. Any integer
  // is accepted; nothing is normalised.
  bool covers(std::int64_t minute) const;

  // The minute of the day (hour * 60 + minute, 0 to 1439) of `of` in `calendar`'s zone;
  // components the calendar cannot supply count as 0.
  static std::int64_t minute(TimePoint of, const Calendar& calendar);

  // "%02d:%02d" of minute / 60 and minute % 60 (both rounded towards zero): 5 -> "00:05",
  // 1440 -> "24:00" (no wrapping), -5 -> "00:-5". Allocates the result only.
  static std::string label(std::int64_t minute);

  // The minute of the day of a time written "H:MM" or "HH:MM" (00:00 to 23:59; ASCII digits, no
  // spaces), or nothing for any other text.
  [[nodiscard]] static std::optional<std::int64_t> parseTime(std::string_view text);

  // The window for people: "22:00–07:00" (start–end labels), or "off" when disabled.
  std::string schedule() const;
};

// Tolerant: every key is optional, a missing or null key keeps the default; a value of the wrong
// kind fails the whole record. "start" and "end" are minutes since midnight or a time "HH:MM"
// (parseTime; another text fails with its path). Always written whole, with minutes: enabled,
// start, end, cap.
template <>
struct json::Codec<QuietHours> {
  [[nodiscard]] static json::Result<QuietHours> read(const json::Node& node);
  static void write(json::Value& out, const QuietHours& quiet);
};

}  // namespace quorel
