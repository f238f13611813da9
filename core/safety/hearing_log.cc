#include "core/safety/hearing_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/json/json.h"

namespace quorel {

std::string HearingLog::key(TimePoint date, const Calendar& calendar) {
  auto c = calendar.components(date).value_or(Calendar::Components{});
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return std::string(buf, static_cast<std::size_t>(n));
}

float HearingLog::estimate(float rms, float volumeDB) {
  if (!(rms > 0)) return 0;
  return 20.0f * std::log10(rms) + fullScaleSPL + std::min(volumeDB, 0.0f);
}

std::optional<HearingLog::Heard> HearingLog::heard(std::span<const Reading> readings, float volumeDB,
                                                   double interval) {
  double meanSquares = 0, seconds = 0;
  for (const Reading& r : readings) {
    if (r.frames == 0 || !(r.rate > 0)) continue;
    meanSquares += r.sumSquares / static_cast<double>(r.frames);
    seconds = std::max(seconds, static_cast<double>(r.frames) / r.rate);
  }
  if (seconds <= 0) return std::nullopt;
  return Heard{estimate(static_cast<float>(std::sqrt(meanSquares)), volumeDB), std::min(seconds, interval)};
}

float HearingLog::volumeDB(float level, bool muted) {
  if (muted || !(level > 0)) return silentVolumeDB;
  return 20 * std::log10(level);
}

double HearingLog::dose(float spl, double seconds) {
  if (!(spl >= loud)) return 0;
  return seconds * static_cast<double>(std::exp2((spl - loud) / 3.0f));
}

void HearingLog::record(float spl, double seconds, TimePoint at, const Calendar& calendar) {
  if (!(spl > 30)) return;
  std::string k = key(at, calendar);
  auto found = days.find(k);
  Day day = found == days.end() ? Day{} : found->second;
  day.listening += seconds;
  day.loud += dose(spl, seconds);
  day.peak = std::max(day.peak, spl);
  if (!std::isfinite(day.listening) || !std::isfinite(day.loud) || !std::isfinite(day.peak)) return;
  days.insert_or_assign(std::move(k), day);
  if (days.size() > maxDays) days.erase(days.begin());
}

HearingLog::Day HearingLog::today(TimePoint date, const Calendar& calendar) const {
  auto found = days.find(key(date, calendar));
  return found == days.end() ? Day{} : found->second;
}

std::array<std::string, 7> HearingLog::weekKeys(TimePoint ending, const Calendar& calendar) {
  std::array<std::string, 7> keys;
  for (int offset = -6; offset <= 0; ++offset)
    keys[static_cast<std::size_t>(offset + 6)] = key(calendar.addingDays(ending, offset).value_or(ending), calendar);
  return keys;
}

std::array<HearingLog::Day, 7> HearingLog::week(TimePoint ending, const Calendar& calendar) const {
  std::array<Day, 7> out;
  auto keys = weekKeys(ending, calendar);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto found = days.find(keys[i]);
    if (found != days.end()) out[i] = found->second;
  }
  return out;
}

double HearingLog::weeklyDose(TimePoint ending, const Calendar& calendar) const {
  double sum = 0;
  for (const Day& day : week(ending, calendar)) sum += day.loud;
  return sum / weeklyAllowance;
}

json::Result<HearingLog::Day> json::Codec<HearingLog::Day>::read(const json::Node& node) {
  HearingLog::Day day;
  json::Fields f(node);
  f.required("listening", day.listening).required("loud", day.loud).required("peak", day.peak);
  return f.result(std::move(day));
}

void json::Codec<HearingLog::Day>::write(json::Value& out, const HearingLog::Day& day) {
  json::Object(out).field("listening", day.listening).field("loud", day.loud).field("peak", day.peak);
}

json::Result<HearingLog> json::Codec<HearingLog>::read(const json::Node& node) {
  HearingLog log;
  json::Fields f(node);
  f.required("days", log.days);
  return f.result(std::move(log));
}

void json::Codec<HearingLog>::write(json::Value& out, const HearingLog& log) {
  json::Object(out).field("days", log.days);
}

}  // namespace quorel
