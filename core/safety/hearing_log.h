// The hearing log: listening time, sound dose and peak level per calendar day, kept for about
// two months, with today's totals, the last seven days and the week's dose as a share of the
// weekly allowance (40 hours at 80 dB, every 3 dB above doubling the dose).
//
//   HearingLog log;
//   Calendar berlin{"Europe/Berlin"};
//   auto t = parseRFC3339("2024-03-07T09:00:00Z").value();
//   log.record(HearingLog::estimate(0.1f, -6), 60, t, berlin);  // 74 dB: listening only
//   log.record(83, 3600, t, berlin);                            // dose 7200 s at 80 dB
//   log.today(t, berlin)          // -> {listening 3660, loud 7200, peak 83}
//   HearingLog::key(t, berlin)    // -> "2024-03-07"
//   log.weeklyDose(t, berlin)     // -> 0.05 (7200 / 144000)
//   json::encode(log)  // -> {"days":{"2024-03-07":{"listening":3660.0,"loud":7200.0,"peak":83.0}}}
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/json/json_fwd.h"
#include "core/time/calendar.h"
#include "core/time/time_point.h"

namespace quorel {

struct HearingLog {
  // The totals of one calendar day.
  struct Day {
    double listening = 0;  // seconds recorded at any level above the 30 dB floor
    double loud = 0;       // sound dose in seconds at 80 dB (intervals at or above 80 dB)
    float peak = 0;        // highest level recorded that day, dB
    friend bool operator==(const Day&, const Day&) = default;
  };

  // Loud threshold and dose reference level, dB.
  static constexpr float loud = 80;
  // Level at the ear assumed for a full-scale signal at full output volume, dB.
  static constexpr float fullScaleSPL = 100;
  // Weekly dose allowance: 40 hours at 80 dB, in seconds.
  static constexpr double weeklyAllowance = 144000;
  // The most days a log keeps once it has been recorded into.
  static constexpr std::size_t maxDays = 62;
  // The largest log file that is read: a full log of `maxDays` days is about 5 KiB.
  static constexpr std::size_t maxFileBytes = 1 << 20;
  // The output volume taken for a muted or silent output, dB.
  static constexpr float silentVolumeDB = -200;

  // What one level meter counted over an interval: frames, their summed squares (full scale 1),
  // and the sample rate it ran at (0 while unknown).
  struct Reading {
    std::uint64_t frames = 0;
    double sumSquares = 0;
    double rate = 0;
  };
  // The level at the ear over an interval and the seconds of it that played.
  struct Heard {
    float spl = 0;
    double seconds = 0;
    friend bool operator==(const Heard&, const Heard&) = default;
  };

  // One entry per day on which something was recorded, keyed by day key (text order = day order).
  std::map<std::string, Day> days;

  friend bool operator==(const HearingLog&, const HearingLog&) = default;

  // "%04d-%02d-%02d" of the year, month and day of `date` in `calendar` ("2024-03-07");
  // components the calendar cannot supply count as 0 ("0000-00-00").
  static std::string key(TimePoint date, const Calendar& calendar);

  // The level at the ear in dB: 0 for rms <= 0 (or NaN), else
  // 20 log10(rms) + 100 + min(volumeDB, 0), in single precision.
  static float estimate(float rms, float volumeDB);

  // What several meters that play at once through an output of `volumeDB` gave over an
  // interval of `interval` seconds: their mean squares summed (independent sources add in power)
  // as the level (`estimate`), and the longest stretch any of them played, at most `interval`.
  // Readings without frames or without a rate are skipped; nothing when none is left. O(readings).
  //   heard({{48000, 480, 48000}}, 0, 1)   // -> {80, 1}: an rms of 0.1 at full volume for 1 s
  static std::optional<Heard> heard(std::span<const Reading> readings, float volumeDB, double interval);

  // An output's volume in dB from its linear level: 20 log10(level), or `silentVolumeDB` when
  // muted or at level 0 or below.
  static float volumeDB(float level, bool muted);

  // The dose of `seconds` at `spl`, in seconds at 80 dB: 0 below 80 dB (or NaN), else
  // seconds * 2^((spl - 80) / 3) with the power in single precision.
  static double dose(float spl, double seconds);

  // Adds an interval to the day of `at` in `calendar`: nothing for levels of 30 dB or less;
  // otherwise listening += seconds, loud += dose (at 80 dB or more), peak = max(peak, spl). The
  // whole interval counts on that day. When the log then holds 63 days or more, the one oldest
  // day is removed (it may be the day just recorded). An interval that would make a total
  // infinite or NaN (a non-finite length or level) is ignored as a whole, so that the log keeps a
  // JSON form that reads back. O(log days); allocates the key.
  void record(float spl, double seconds, TimePoint at, const Calendar& calendar);

  // The day of `date`, or an all-zero day when nothing was recorded on it.
  Day today(TimePoint date, const Calendar& calendar) const;

  // The day keys of the six days before `ending` and of its own day, oldest first: `ending`
  // moved by -6 to 0 calendar days (wall-clock kept); where the calendar cannot move it, the key
  // of `ending` itself.
  static std::array<std::string, 7> weekKeys(TimePoint ending, const Calendar& calendar);

  // The days of `weekKeys`, all-zero where nothing was recorded. Never changes the log.
  std::array<Day, 7> week(TimePoint ending, const Calendar& calendar) const;

  // The summed dose of `week` as a share of `weeklyAllowance` (1.0 = the whole allowance).
  double weeklyDose(TimePoint ending, const Calendar& calendar) const;
};

// Strict: "listening", "loud" and "peak" are required numbers, written in this order. Numbers are
// taken as stored: a negative total (which `record` makes only from a negative length) is kept, not
// refused or clamped, so that one odd day does not lose the whole log and the log reads back equal;
// `quorel hearing report` shows such totals marked as impossible. A number beyond a double's range
// (1e400) is no valid JSON, and a peak beyond single precision fails with its path.
template <>
struct json::Codec<HearingLog::Day> {
  [[nodiscard]] static json::Result<HearingLog::Day> read(const json::Node& node);
  static void write(json::Value& out, const HearingLog::Day& day);
};

// Strict: {"days": {<day key>: <day>, …}}; "days" is required.
template <>
struct json::Codec<HearingLog> {
  [[nodiscard]] static json::Result<HearingLog> read(const json::Node& node);
  static void write(json::Value& out, const HearingLog& log);
};

}  // namespace quorel
