// A Gregorian calendar in one IANA time zone: the date and time components of a point in time,
// and points moved by whole calendar days (keeping the wall-clock time, so a day across a
// daylight-saving change lasts 23 or 25 hours).
//
//   Calendar berlin{"Europe/Berlin"};
//   auto t = parseRFC3339("2024-03-30T12:00:00Z").value();
//   berlin.components(t)    // -> {2024, 3, 30, 13, 0, 0}
//   berlin.addingDays(t, 1) // -> 2024-03-31T11:00:00Z (23 hours later: clocks went forward)
//   Calendar::make("Mars/Olympus")  // -> nullopt (no silent fall-back to UTC)
//   Calendar{"Mars/Olympus"}.components(t)  // -> nullopt: a calendar that supplies nothing
//
// A Calendar is an immutable value: copies share the zone data, and every query works on a
// private copy of the calendar, so one Calendar may be used from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/time_point.h"

namespace quorel {

class Calendar {
 public:
  struct Components {
    int year = 0;    // as the calendar numbers it (era years; no year 0)
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    int second = 0;  // 0 to 59
    friend bool operator==(const Components&, const Components&) = default;
  };

  // The calendar of a named zone: an IANA name ("Europe/Berlin", "UTC", old aliases such as
  // "US/Eastern") or a custom offset ("GMT+05:30"). Nothing for a name the zone database does
  // not know (names are case-sensitive).
  [[nodiscard]] static std::optional<Calendar> make(std::string_view zone);

  // The same as a value: for an unknown name, a calendar that computes nothing (every
  // `components` and `addingDays` gives nothing, `known()` is false) - never UTC in disguise.
  explicit Calendar(std::string_view zone);

  // Whether the zone was found, so that the calendar computes anything at all.
  bool known() const;

  // The calendar of this machine's zone (TZ, else /etc/localtime). When the machine names no
  // zone that the database knows, ICU's unknown zone ("Etc/Unknown", which keeps UTC) is used.
  static Calendar current();

  // The zone's name as given, e.g. "Europe/Berlin".
  const std::string& zone() const;

  // The components of a point in this zone; nothing when the calendar cannot compute them.
  // Allocates a working copy of the calendar; microseconds.
  std::optional<Components> components(TimePoint point) const;

  // `point` moved by `days` calendar days at the same wall-clock time (when that time does not
  // exist on the target day, the next one that does). Sub-millisecond parts are kept. Nothing
  // when the calendar cannot compute it or the result lies outside the TimePoint span.
  std::optional<TimePoint> addingDays(TimePoint point, std::int64_t days) const;

  // Calendars are equal when their zone names and whether they are known are.
  friend bool operator==(const Calendar& a, const Calendar& b) {
    return a.zone() == b.zone() && a.known() == b.known();
  }

 private:
  struct Impl;
  static std::shared_ptr<const Impl> load(std::string_view zone);
  explicit Calendar(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quorel
