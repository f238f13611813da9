// quorel hearing report LOG [--at TIME] [--time-zone ZONE] [--json [--pretty]]
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/common.h"
#include "core/json/json.h"
#include "core/safety/duration.h"
#include "core/safety/hearing_log.h"
#include "core/time/calendar.h"
#include "core/time/time_point.h"
#include "mixer/paths.h"

namespace quorel::cli {

namespace {

// Prints the listening time, sound dose and peak level of one day, the seven days of its week and
// the weekly dose, as text or as JSON. The report callback settles the moment, the calendar and
// the log path in that order, and each failure sets context.status and returns before a figure is
// printed. HearingLog computes the figures, and the helpers ahead of the command only format them.
// Totals stay plain doubles in seconds until they are printed, and possible() decides which of
// them are marked instead of shown as normal listening.
constexpr std::string_view command = "hearing report";
// One full block per percent of the weekly allowance; longer bars stop here with a "+".
constexpr int barCells = 50;

// A total of seconds that no real log holds: negative, not finite, or beyond 2^63 minutes, where
// the hours-and-minutes form stops counting. The decoder keeps such totals as stored; the report
// shows them as they are, marked, instead of passing them off as listening.
bool possible(double seconds) { return seconds >= 0 && seconds / 60 < 9223372036854775808.0; }
// One impossible total is enough to mark the whole day. The peak is not tested.
bool possible(const HearingLog::Day& day) { return possible(day.listening) && possible(day.loud); }

// A number with one decimal, or in scientific form (3 decimals) from 10^18 on, written whole:
// the buffer holds the longest fixed form below 10^18 and the scientific form of any double.
std::string number(double v) {
  std::array<char, 64> buf;
  // Infinity and NaN fail this comparison too, so they take the scientific branch, where to_chars
  // writes them as words. An ordinary 72.46 takes the fixed branch and gives "72.5".
  auto format = std::fabs(v) < 1e18 ? std::chars_format::fixed : std::chars_format::scientific;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, format, format == std::chars_format::fixed ? 1 : 3);
  // to_chars writes no terminating zero, so the string has to be cut at the end pointer it
  // returns.
  return ec == std::errc() ? std::string(buf.data(), end) : std::string("?");
}

// Takes a fraction, not a percentage: 0.125 gives "12.5%".
std::string percent(double share) { return number(share * 100) + "%"; }

// Hours and minutes; an impossible total as its seconds, so that its sign and size show.
std::string listeningText(double seconds) {
  // For example, -60 gives "-60.0 s (impossible)". The test comes first so that only a total
  // within range reaches the hours-and-minutes form.
  return possible(seconds) ? Duration::short_(seconds) : number(seconds) + " s (impossible)";
}

// The mark depends on the total itself, not on the share, which is the same test that decides
// whether a day gets a bar.
std::string doseText(double loud) { return percent(loud / HearingLog::weeklyAllowance) + (possible(loud) ? "" : " (impossible)"); }

// A bar of eighth blocks, one full block per percent of the weekly allowance.
std::string doseBar(double share) {
  static constexpr const char* partial[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  // Rounds to whole eighths of a cell. A share of 0.105 is 84 eighths: ten full blocks, and a
  // remainder of 4 that picks the half block.
  double eighths = std::round(share * 100 * 8);
  // Written as a negated "less than" so that NaN ends here as well. What passes is below 400
  // eighths, which keeps the cast to int further down in range.
  if (!(eighths < barCells * 8)) {
    std::string bar;
    for (int i = 0; i < barCells; ++i) bar += "█";
    return bar + "+";
  }
  // Zero, negative shares and those that round to no eighth at all have an empty bar.
  if (!(eighths > 0)) return "";
  auto n = static_cast<int>(eighths);
  std::string bar;
  for (int i = 0; i < n / 8; ++i) bar += "█";
  return bar + partial[n % 8];
}

// Fills out with one day for the JSON form. The totals are written unrounded in seconds, and the
// dose is a fraction, so what the text shows as 12.5% is 0.125 here. The impossible field gets a
// value only on a day that fails possible().
void writeDay(json::Value& out, const std::string& key, const HearingLog::Day& day) {
  json::Object(out)
      .field("day", key)
      .field("listening", day.listening)
      .field("loud", day.loud)
      .field("peak", day.peak)
      .field("dose", day.loud / HearingLog::weeklyAllowance)
      .optional("impossible", possible(day) ? std::nullopt : std::optional<bool>(true));
}

}  // namespace

void addHearingCommands(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("hearing", "The hearing log: listening time, sound dose and peak level per day");
  area->require_subcommand(1);

  struct Options {
    std::string log;
    std::string at;
    std::string zone;
    bool json = false;
    bool pretty = false;
  };
  // The callback runs during parsing, after this function has returned, so the options live on the
  // heap and the callback holds a share of them. The context is captured by reference and has to
  // outlive the app.
  auto options = std::make_shared<Options>();
  auto* report = area->add_subcommand(
      "report", "Show today's listening time, dose and peak, the last seven days and the weekly dose");
  report->add_option("LOG", options->log,
                     "the stored hearing log (JSON), or - for standard input; default: the one the mixer keeps, "
                     "$XDG_STATE_HOME/quorel/hearing.json");
  report->add_option("--at", options->at,
                     "the moment to report for, RFC 3339 (2026-12-16T15:20:16Z or with an offset such as +01:00); "
                     "default: now")
      ->type_name("TIME");
  report->add_option("--time-zone", options->zone,
                     "the IANA time zone whose calendar days are reported (Europe/Berlin); default: this machine's")
      ->type_name("ZONE");
  report->add_flag("--json", options->json, "print the figures as one JSON document");
  report->add_flag("--pretty", options->pretty, "indent the JSON output");
  report->footer(
      "The dose is the sound dose in seconds at 80 dB (every 3 dB more doubles it), shown as a share of the "
      "weekly allowance of 40 hours at 80 dB; each full block of a day's bar is 1% of that allowance.\n"
      "Totals no real log holds (negative, or beyond 2^63 minutes) are shown as stored and marked "
      "\"impossible\" (in JSON: \"impossible\": true on the day), with a warning.\n"
      "Exit status: 1 when the log cannot be read or does not decode (the error names the JSON path), "
      "2 for an unknown time zone or a malformed --at.");
  report->callback([options, &context] {
    TimePoint at = std::chrono::system_clock::now();
    if (!options->at.empty()) {
      auto parsed = parseRFC3339(options->at);
      if (!parsed) {
        context.status = fail(command,
                              "--at: expected an RFC 3339 point in time from 1677-09-21 to 2262-04-11 such as "
                              "2026-12-16T15:20:16Z, got " + json::dump(json::Value(options->at)),
                              usage);
        return;
      }
      at = *parsed;
    }
    // The machine's own zone is the default. A zone name that make() does not know leaves this
    // empty, so the check below must stay ahead of every use of *calendar.
    std::optional<Calendar> calendar = Calendar::current();
    if (!options->zone.empty()) {
      calendar = Calendar::make(options->zone);
      if (!calendar) {
        context.status = fail(command,
                              "--time-zone: unknown time zone " + json::dump(json::Value(options->zone)) +
                                  " (expected an IANA name such as Europe/Berlin)",
                              usage);
        return;
      }
    }

    std::string path = options->log;
    if (path.empty()) {
      auto stored = MixerPaths::hearingLogFromEnvironment();
      if (!stored) {
        context.status = fail(command, stored.error());
        return;
      }
      path = stored->string();
      // Only the default path gets this check, because a missing file there usually means that
      // nothing has been logged yet. A path given as LOG goes straight to readDocument.
      if (!std::filesystem::exists(*stored)) {
        context.status = fail(command, "no hearing log yet at " + path +
                                           " (the mixer keeps one while the configuration's \"hearing\" is on)");
        return;
      }
    }
    auto log = readDocument<HearingLog>(path);
    if (!log) {
      context.status = fail(command, log.error());
      return;
    }

    // All figures are taken for the same moment and calendar. The loops below pair keys[i] with
    // week[i] by index, so both calls must keep getting the same arguments.
    const std::string todayKey = HearingLog::key(at, *calendar);
    const HearingLog::Day today = log->today(at, *calendar);
    const auto keys = HearingLog::weekKeys(at, *calendar);
    const auto week = log->week(at, *calendar);
    const double weekly = log->weeklyDose(at, *calendar);

    std::vector<std::string> impossibleDays;
    for (std::size_t i = 0; i < week.size(); ++i) {
      if (!possible(week[i])) impossibleDays.push_back(keys[i]);
    }
    // The warning is given ahead of the choice of output, so the text and the JSON form both come
    // with it.
    const bool weekPossible = impossibleDays.empty();
    if (!weekPossible) {
      std::string days;
      for (const auto& key : impossibleDays) days += (days.empty() ? "" : ", ") + key;
      warn(command, inputName(options->log) + ": impossible totals (negative, or beyond 2^63 minutes) on " + days +
                        "; shown as stored");
    }

    if (options->json) {
      json::Value out;
      json::Object(out).field("at", at).field("timeZone", calendar->zone());
      writeDay(out["today"], todayKey, today);
      // The reference points into out, so the array is filled before another key is added.
      // Likewise, each element is written before the next emplace_back can move it.
      json::Value& days = out["week"] = json::Value::array();
      for (std::size_t i = 0; i < week.size(); ++i) writeDay(days.emplace_back(), keys[i], week[i]);
      out["weeklyDose"] = weekly;
      printJSON(out, options->pretty);
      return;
    }

    std::cout << "Today " << todayKey << " (" << calendar->zone() << "): " << listeningText(today.listening)
              << " listening, dose " << doseText(today.loud) << " of the weekly allowance, peak "
              << number(today.peak) << " dB\n\n"
              << "Last seven days (each █ is 1% of the weekly allowance):\n";
    for (std::size_t i = 0; i < week.size(); ++i) {
      std::string listening = listeningText(week[i].listening);
      // Pads short times so that the bars line up. A longer text, such as an impossible total, is
      // kept whole and pushes its bar to the right.
      if (listening.size() < 9) listening.resize(9, ' ');
      // An impossible dose is spelled out, since a bar could show neither its sign nor its size. A
      // day whose listening time alone is impossible still gets its bar.
      std::string bar = possible(week[i].loud) ? doseBar(week[i].loud / HearingLog::weeklyAllowance)
                                               : "dose " + doseText(week[i].loud);
      // A day without a bar would end in padding, so trailing spaces are removed before printing.
      std::string line = "  " + keys[i] + "  " + listening + " " + bar;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::cout << line << '\n';
    }
    // The mark follows the days, not the sum: one impossible day marks the weekly dose, even when
    // the sum itself looks ordinary.
    std::cout << "\nWeekly dose: " << percent(weekly) << (weekPossible ? "" : " (impossible)")
              << " of the allowance (40 hours at 80 dB)\n";
  });
}

}  // namespace quorel::cli
