#include "core/config/config_reference.h"

#include <algorithm>

#include "core/json/json.h"

namespace quorel::ConfigReference {

using S = Section;

const std::array<Field, 44> fields{{
    // ---- Top level ----
    {S::top, "apps", "Settings per application, keyed by the application's key (as `quorel mixer status` shows it). "
                     "An application with neutral settings has no entry.",
     "object: key to application settings", "{}", R"({"org.mozilla.firefox": {"volume": 60}})"},
    {S::top, "profiles", "Saved profiles: named copies of `apps`, applied with `quorel://profile?name=NAME` or a device rule.",
     "list of profiles", "[]", R"([{"name": "Night", "apps": {}}])"},
    {S::top, "rules", "Rules per output device: a volume ceiling, a profile to apply and a headphone correction.",
     "list of rules", "[]", R"([{"deviceUID": "alsa_output.usb-DAC", "deviceName": "DAC", "maxVolume": 80}])"},
    {S::top, "activeProfile", "The profile last saved or applied (shown in the status).", "a profile name", "absent",
     R"("Night")"},
    {S::top, "ducking", "While an application records the microphone (a call), every other application is lowered to "
                        "`duckLevel`.",
     "true, false", "true", "false"},
    {S::top, "duckLevel", "The level of the other applications during a call.", "0 to 100 (percent)", "30", "20"},
    {S::top, "keyMode", "What `quorel key up|down|mute` changes: `off` the system volume (the default output); "
                        "`withOption` the system volume, and the application in front with `--alt`; `always` the "
                        "application in front, and the system volume with `--alt`.",
     R"("off", "withOption", "always")", R"("withOption")", R"("always")"},
    {S::top, "keyStep", "How much one `quorel key up` or `down` changes the volume.", "1 to 200 (percent points)", "6",
     "5"},
    {S::top, "remember", "Whether an application's settings are kept after its last stream ends. With false they are "
                         "forgotten then (profiles keep theirs).",
     "true, false", "true", "false"},
    {S::top, "swipe", "Swipe-to-change-volume on a trackpad. Kept in the file; nothing on Linux uses it.", "true, false",
     "true", "true", false},
    {S::top, "quiet", "Quiet hours: a daily window in which every volume is held under a ceiling (fields below).",
     "object", R"({"enabled": false, "start": 1320, "end": 420, "cap": 40})",
     R"({"enabled": true, "start": "22:30", "end": "07:00", "cap": 30})"},
    {S::top, "quietForced", "Forces quiet hours on (true) or off (false) whatever the window; absent follows the "
                            "window (`quorel://quiet?value=auto`).",
     "true, false, absent", "absent", "true"},
    {S::top, "hearing", "The hearing log: the level at the ear is recorded every second to "
                        "`$XDG_STATE_HOME/quorel/hearing.json` (`quorel hearing report`).",
     "true, false", "false", "true"},
    {S::top, "remote", "The HTTP remote interface on 127.0.0.1:8471 (token in `remoteToken`).", "true, false", "false",
     "true"},
    {S::top, "remoteToken", "The remote interface's access token, made when `remote` is first switched on; "
                            "`quorel mixer token --new` replaces it. A secret: the file is 0600.",
     "text", R"("" (no request admitted))", R"("ab12…")"},
    {S::top, "systemEQ", "The system equaliser: ten gains applied to every application, bands 32, 64, 125, 250, 500 Hz, "
                         "1, 2, 4, 8, 16 kHz. A list of another length is refused and the previous gains are kept.",
     "10 numbers, -12 to 12 (dB)", "ten zeros", "[3, 2, 1, 0, 0, 0, 0, 1, 2, 3]"},
    {S::top, "systemEQPreset", "The system equaliser preset's name. Given alone (no `systemEQ`, or changed while the mixer "
                               "runs) it chooses the preset's gains.",
     "Flat, Bass boost, Bass cut, Treble boost, Voice, Loudness, Laptop speakers, Late night", R"("Flat")",
     R"("Late night")"},
    {S::top, "softwareVolumes", "A software level per output device (its `node.name`): everything that plays on that output "
                                "is scaled by the level squared, on top of the device's own volume.",
     "object: device to 0 to 1", "{}", R"({"alsa_output.pci-0000_00_1f.3.analog-stereo": 0.5})"},
    {S::top, "softwareMuted", "Output devices (`node.name`) muted in software: everything that plays on them is silent.",
     "list of device names", "[]", R"(["alsa_output.usb-DAC"])"},
    {S::top, "pinned", "Applications pinned in the menu list. Kept in the file; nothing on Linux uses it.",
     "list of application keys", "[]", R"(["org.mozilla.firefox"])", false},
    {S::top, "pinMic", "Keeps the microphone row shown. Kept in the file; nothing on Linux uses it.", "true, false", "false",
     "true", false},
    // ---- Per application ----
    {S::app, "volume", "The application's volume: 100 leaves it as it is, above 100 boosts it through the limiter.",
     "0 to 200 (percent)", "100", "80"},
    {S::app, "muted", "The application is muted.", "true, false", "false", "true"},
    {S::app, "outputUID", "The output device (`node.name`) the application plays on; absent follows the default output.",
     "a device's node.name", "absent", R"("alsa_output.usb-DAC")"},
    {S::app, "alsoOutputUIDs", "Further output devices (`node.name`) that play the application too, in step with its "
                               "output.",
     "list of device names", "[]", R"(["bluez_output.00_11_22_33_44_55.1"])"},
    {S::app, "balance", "Stereo balance.", "-1 (left) to 1 (right)", "0", "-0.2"},
    {S::app, "mono", "Folds the application to mono.", "true, false", "false", "true"},
    {S::app, "eqPreset", "The equaliser preset's name. Given alone (no `eq`, or changed while the mixer runs) it chooses "
                         "the preset's gains.",
     "Flat, Bass boost, Bass cut, Treble boost, Voice, Loudness, Laptop speakers, Late night", R"("Flat")",
     R"("Bass boost")"},
    {S::app, "eq", "The application's equaliser: ten gains, bands as `systemEQ`. A list of another length is refused and "
                   "the previous gains are kept.",
     "10 numbers, -12 to 12 (dB)", "ten zeros", "[6, 5, 4, 2, 0, 0, 0, 0, 0, 0]"},
    {S::app, "autoLevel", "Automatic level control: quiet and loud passages come closer.", "true, false", "false", "true"},
    {S::app, "spikeGuard", "Catches sudden loud spikes with a limiter that follows the programme's level.", "true, false",
     "false", "true"},
    {S::app, "plugin", "An effect plug-in with its saved state (type, subtype, manufacturer, name, state). Kept in the file; "
                       "plug-ins are not hosted on Linux yet.",
     "object", "absent", R"({"type": 1635083896, "subtype": 1, "manufacturer": 2, "name": "Delay"})", false},
    {S::app, "airPlaySpeaker", "An AirPlay speaker chosen for the application. Kept in the file; nothing on Linux uses it.",
     "0 to 4294967295", "absent", "7", false},
    // ---- Quiet hours ----
    {S::quiet, "enabled", "Whether the window applies.", "true, false", "false", "true"},
    {S::quiet, "start", "The first minute of the window. Written as minutes since midnight; \"HH:MM\" is taken too.",
     "0 to 1439, or \"00:00\" to \"23:59\"", "1320 (22:00)", R"("22:30")"},
    {S::quiet, "end", "The first minute after the window (it may run past midnight).", "0 to 1439, or \"00:00\" to \"23:59\"",
     "420 (07:00)", R"("07:00")"},
    {S::quiet, "cap", "The volume ceiling during quiet hours.", "0 to 200 (percent)", "40", "30"},
    // ---- Profiles ----
    {S::profile, "name", "The profile's name.", "text", "(required)", R"("Night")"},
    {S::profile, "apps", "The applications' settings the profile applies; applications it does not name go neutral.",
     "object as `apps`", "(required)", R"({"org.videolan.VLC": {"volume": 40}})"},
    // ---- Device rules ----
    {S::rule, "deviceUID", "The output device's `node.name`.", "text", "(required)", R"("alsa_output.usb-DAC")"},
    {S::rule, "deviceName", "The device's description, for display.", "text", "(required)", R"("USB DAC")"},
    {S::rule, "profile", "A profile applied when the device becomes the default output.", "a profile name", "absent",
     R"("Night")"},
    {S::rule, "maxVolume", "A volume ceiling for applications that play on the device.", "0 to 200 (percent)", "absent",
     "80"},
    {S::rule, "headphone", "The headphone correction for the device: a model of `quorel headphones list`, a correction "
                           "imported with `quorel correction DEVICE --file FILE` (`quorel correction list`), or \"\" for "
                           "none (not even a guessed one).",
     "a model or imported correction's name, or \"\"", "absent (guessed from the device's name)", R"("Sony WH-1000XM5")"},
}};

const Field* find(Section section, std::string_view key) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.section == section && f.key == key; });
  return it == fields.end() ? nullptr : &*it;
}

std::string_view title(Section section) {
  switch (section) {
    case S::top:
      return "Top level";
    case S::app:
      return "Per application (apps.KEY, also profiles[].apps.KEY)";
    case S::quiet:
      return "Quiet hours (quiet)";
    case S::profile:
      return "Profiles (profiles[])";
    case S::rule:
      return "Device rules (rules[])";
  }
  return "";
}

namespace {

constexpr std::array<Section, 5> sections{S::top, S::app, S::quiet, S::profile, S::rule};

// Where applications set a per-application field: "apps[\"k\"]", "profiles[0].apps[\"k\"]".
template <class Has>
std::vector<std::string> placesOf(const Config& config, Has has) {
  std::vector<std::string> out;
  const json::Value none;
  for (const auto& [key, settings] : config.apps) {
    if (has(settings)) out.push_back(json::Node(none, "apps").childPath(key));
  }
  for (std::size_t i = 0; i < config.profiles.size(); ++i) {
    const json::Node profile(none, json::Node(none, "profiles").childPath(i));
    for (const auto& [key, settings] : config.profiles[i].apps) {
      if (has(settings)) out.push_back(json::Node(none, profile.childPath("apps")).childPath(key));
    }
  }
  return out;
}

std::string withPlaces(std::string_view field, const std::vector<std::string>& places) {
  std::string out(field);
  out += " (";
  for (std::size_t i = 0; i < places.size(); ++i) out += (i ? ", " : "") + places[i];
  return out + ")";
}

// Roff text: a leading dot or quote is escaped, backslashes and hyphens are written as roff
// wants, and `code` becomes bold.
std::string roff(std::string_view text) {
  std::string out;
  bool code = false;
  for (char c : text) {
    if (c == '`') {
      out += code ? "\\fR" : "\\fB";
      code = !code;
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// Markdown table cell: a pipe would end the cell.
std::string cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> unused(const Config& config) {
  const Config defaults;
  std::vector<std::string> out;
  if (config.swipe != defaults.swipe) out.push_back("swipe");
  if (!config.pinned.empty()) out.push_back("pinned");
  if (config.pinMic != defaults.pinMic) out.push_back("pinMic");
  if (auto places = placesOf(config, [](const AppSettings& s) { return s.plugin.has_value(); }); !places.empty()) {
    out.push_back(withPlaces("plugin", places));
  }
  if (auto places = placesOf(config, [](const AppSettings& s) { return s.airPlaySpeaker.has_value(); }); !places.empty()) {
    out.push_back(withPlaces("airPlaySpeaker", places));
  }
  return out;
}

std::string manPage() {
  std::string out =
      ".TH QUOREL\\-CONFIG 5 \"\" \"Quorel\" \"File Formats\"\n"
      ".SH NAME\n"
      "quorel\\-config \\- the configuration file of quorel mixer\n"
      ".SH SYNOPSIS\n"
      "\\fI$XDG_CONFIG_HOME/quorel/config.json\\fR (\\fI~/.config/quorel/config.json\\fR)\n"
      ".SH DESCRIPTION\n"
      "One JSON object. \\fBquorel mixer\\fR reads it at start and again 0.1 s after every edit, and saves it "
      "(mode 0600, atomically) 0.5 s after a change it made. Missing or null keys take their defaults; unknown keys are "
      "ignored; a value of the wrong kind is reported with its JSON path and the running configuration is kept. "
      "\\fBquorel config check\\fR shows a file with its defaults filled in. Fields marked \\fInot used\\fR are kept "
      "and written back, and the mixer names those that are set once at start.\n";
  for (Section section : sections) {
    out += ".SH \"" + roff(title(section)) + "\"\n";
    for (const Field& f : fields) {
      if (f.section != section) continue;
      out += ".TP\n.B " + roff(f.key) + "\n" + roff(f.meaning);
      if (!f.used) out += " (\\fInot used\\fR)";
      out += "\n.br\nRange: " + roff(f.range) + ". Default: " + roff(f.defaultValue) + ". Example: \\fB" +
             roff(f.example) + "\\fR\n";
    }
  }
  out +=
      ".SH EXAMPLE\n"
      ".nf\n"
      "{\n"
      "  \"apps\": {\"org.mozilla.firefox\": {\"volume\": 60, \"eqPreset\": \"Voice\"}},\n"
      "  \"quiet\": {\"enabled\": true, \"start\": \"22:30\", \"end\": \"07:00\", \"cap\": 30},\n"
      "  \"keyMode\": \"always\",\n"
      "  \"keyStep\": 5\n"
      "}\n"
      ".fi\n"
      ".SH SEE ALSO\n"
      "\\fBquorel\\fR(1), \\fBquorel\\-links\\fR(7), \\fBwpctl\\fR(1)\n";
  return out;
}

std::string markdown() {
  std::string out;
  for (Section section : sections) {
    out += "#### " + std::string(title(section)) + "\n\n| field | meaning on Linux | range | default | example |\n"
           "|---|---|---|---|---|\n";
    for (const Field& f : fields) {
      if (f.section != section) continue;
      out += "| `" + std::string(f.key) + "` | " + cell(f.meaning) + (f.used ? "" : " *(not used)*") + " | " +
             cell(f.range) + " | " + cell(f.defaultValue) + " | `" + cell(f.example) + "` |\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace quorel::ConfigReference
