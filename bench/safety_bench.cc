// Cost of the calendar work behind quiet hours and the hearing log, against the C library's
// localtime_r in the same zone as the reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "core/safety/hearing_log.h"
#include "core/safety/quiet_hours.h"
#include "core/time/calendar.h"

namespace {

using namespace std::chrono_literals;
using quorel::Calendar;
using quorel::HearingLog;
using quorel::QuietHours;
using quorel::TimePoint;

const TimePoint start = quorel::parseRFC3339("2024-03-07T12:00:00Z").value();

void ReferenceLocaltime(benchmark::State& state) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  TimePoint t = start;
  for (auto _ : state) {
    std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    benchmark::DoNotOptimize(tm.tm_hour * 60 + tm.tm_min);
    t += 61s;
  }
}
BENCHMARK(ReferenceLocaltime);

void QuietHoursMinute(benchmark::State& state) {
  Calendar berlin{"Europe/Berlin"};
  TimePoint t = start;
  for (auto _ : state) {
    benchmark::DoNotOptimize(QuietHours::minute(t, berlin));
    t += 61s;
  }
}
BENCHMARK(QuietHoursMinute);

void HearingLogRecord(benchmark::State& state) {
  Calendar berlin{"Europe/Berlin"};
  HearingLog log;
  TimePoint t = start;
  for (auto _ : state) {
    log.record(75, 10, t, berlin);
    t += 10s;
  }
}
BENCHMARK(HearingLogRecord);

void HearingLogWeeklyDose(benchmark::State& state) {
  Calendar berlin{"Europe/Berlin"};
  HearingLog log;
  for (int d = 0; d < 62; ++d) log.record(85, 3600, start - 24h * d, berlin);
  for (auto _ : state) benchmark::DoNotOptimize(log.weeklyDose(start, berlin));
}
BENCHMARK(HearingLogWeeklyDose);

}  // namespace
