/*
 * Turns a mixer status into a bar line with its tooltip, then formats that line for a particular
 * bar. The line is built once by a pure function of the status, and the two formatters only pick
 * fields from it, so both bars show the same text. Names and other outside strings go through one
 * cleaning step before they are joined in, since a stray line break would split the one-line text
 * or the tooltip's rows.
 */
#include "cli/status_bar.h"

#include "core/json/json.h"
#include "core/text/text.h"

namespace quorel::cli::StatusBar {

namespace {

std::string shown(std::string_view text) { return text::withoutBidiControls(text::printable(text)); }

std::string volumeText(const MixerStatus::Application& a) {
  if (a.muted) return "muted";
  std::string out = std::to_string(a.volume) + "%";
  // The second figure appears only when it differs: volume 80 with effective volume 20 gives "80%
  // (now 20%)".
  if (a.effectiveVolume != a.volume) out += " (now " + std::to_string(a.effectiveVolume) + "%)";
  return out;
}

}  // namespace

Line line(const MixerStatus& s) {
  Line out;
  // Points into the status's own list, so the tooltip loop can recognise the front row by address.
  // It stays null when the front id is unset or matches no application, which gives the idle line.
  const MixerStatus::Application* front = nullptr;
  for (const MixerStatus::Application& a : s.applications) {
    if (s.front && a.id == *s.front) front = &a;
  }
  if (front) {
    out.text = shown(front->name) + " " + (front->muted ? std::string("muted") : std::to_string(front->volume) + "%");
    // Muting changes the text and adds a class, but the percentage keeps the set volume.
    out.percentage = front->volume;
    if (front->muted) out.classes.emplace_back("muted");
  } else {
    out.text = "Quorel";
    out.classes.emplace_back("idle");
  }
  if (s.sleep) {
    out.text += " · sleep " + std::to_string(s.sleep->minutesLeft) + " min";
    out.classes.emplace_back("sleep");
  }
  if (s.quiet.active) {
    out.text += " · quiet";
    out.classes.emplace_back("quiet");
  }
  if (!s.connected) out.classes.emplace_back("disconnected");

  std::string& tip = out.tooltip;
  if (!s.connected) tip += "Waiting for the sound server\n";
  if (s.applications.empty()) tip += "No application is playing\n";
  for (const MixerStatus::Application& a : s.applications) {
    tip += (front == &a ? "▸ " : "  ") + shown(a.name) + ": " + volumeText(a) + "\n";
  }
  for (const MixerStatus::Device& d : s.outputs) {
    if (d.isDefault && !d.own) tip += "Output: " + shown(d.description.empty() ? d.name : d.description) + "\n";
  }
  tip += s.sleep ? "Sleep timer: " + std::to_string(s.sleep->minutesLeft) + " min left\n" : "Sleep timer: off\n";
  tip += std::string("Quiet hours: ") + (s.quiet.active ? "on" : "off") + (s.quiet.forced ? " (forced)" : "") +
         ", schedule " + shown(s.quiet.schedule) + "\n";
  if (s.activeProfile) tip += "Profile: " + shown(*s.activeProfile) + "\n";
  // Every row above ends in a line break, so dropping one character removes just the last break.
  if (!tip.empty()) tip.pop_back();
  return out;
}

std::string waybar(const Line& line) {
  json::Value v = json::Value::object();
  v["text"] = line.text;
  v["tooltip"] = line.tooltip;
  v["class"] = line.classes;
  v["percentage"] = line.percentage;
  return json::dump(v);
}

std::string i3blocks(const Line& line) { return line.text; }

}  // namespace quorel::cli::StatusBar
