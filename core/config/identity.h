// Application identity helpers: folding helper processes into their application (`AppGroup`),
// who counts as a caller and how much everyone else is ducked (`Ducking`), and turning scroll
// and swipe events into whole volume steps (`SwipeVolume`).
//
//   AppGroup::key("com.google.Chrome.helper.renderer")     // -> "com.google.Chrome"
//   AppGroup::key("com.google.ChromeHelper")               // -> "com.google.Chrome"
//   Ducking::factor("com.apple.Music", Ducking::callers({"us.zoom.xos"}), true, 30)  // -> 0.3
//   SwipeVolume swipe;
//   swipe.change(10, true, true, 6)                        // -> 2, carrying 0.5
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/text.h"

namespace quorel {

namespace AppGroup {

// The grouping key of a bundle identifier. Split at every "." (empty parts kept); the first
// part whose lower-case form is "helper" or begins with "helper " ends the key when it is the
// third part or later. Otherwise a trailing ".Helper" or else "Helper" (case-sensitive) is
// removed when the identifier is more than three characters longer than it, together with one
// "." left at the end. Anything else comes back unchanged. Lengths count grapheme clusters.
// Total and pure; allocates the result.
std::string key(std::string_view bundleID);

}  // namespace AppGroup

namespace Ducking {

// Identifiers compared by canonical equivalence.
using Set = std::set<std::string, text::CanonicalLess>;

// The system's speech and assistant services, never counted as callers. Every identifier that
// begins with "com.apple.speech" is ignored besides these.
inline constexpr std::array<std::string_view, 9> ignored{
    "com.apple.corespeechd",         "com.apple.SiriNCService", "com.apple.assistantd",
    "com.apple.siri",                "com.apple.controlcenter", "com.apple.accessibility.heard",
    "com.apple.SpeechRecognitionCore", "com.apple.dictation",   "com.apple.TextInput",
};

// True for an identifier in `ignored` or beginning with "com.apple.speech".
bool isIgnored(std::string_view bundleID);

// The identifiers that are not ignored, each once. Allocates; O(n log n).
Set callers(const std::vector<std::string>& from);

// The gain factor of application `app` while `callers` are in a call: 1 when ducking is off, when
// nobody calls or for a caller itself; otherwise `level` clamped to 0 … 100, divided by 100.
float factor(std::string_view app, const Set& callers, bool enabled, std::int64_t level);

}  // namespace Ducking

// Turns scroll and swipe deltas into whole volume changes in percent, carrying the fraction of
// a step that precise (trackpad) movement has gathered from one event to the next.
class SwipeVolume {
 public:
  // Precise scrolling distance, in the event's delta units, per percent of volume.
  static constexpr double pointsPerPercent = 4.0;

  SwipeVolume() = default;

  // The whole change in percent for one event. A zero delta gives 0 and keeps the remainder.
  // The effective delta is `delta` when `inverted`, else -delta. Precise: v = effective /
  // pointsPerPercent + carried; returns v truncated toward zero and carries the rest (with v's
  // sign). Not precise (a wheel notch): forgets the remainder and returns wheelStep for a
  // positive effective delta, -wheelStep otherwise. An event outside the domain (a delta that
  // is not finite, a change that does not fit in 64 bits) gives 0 and keeps the remainder.
  std::int64_t change(double delta, bool precise, bool inverted, std::int64_t wheelStep);

  // True when the movement is clearly horizontal: dx is not 0 and |dx| > 1.5 × |dy|.
  static bool isHorizontal(double dx, double dy);

  // Forgets the remainder.
  void reset() { carried_ = 0; }

  // The fraction of a step carried to the next precise event, in percent (-1 < carried < 1).
  double carried() const { return carried_; }

  friend bool operator==(const SwipeVolume&, const SwipeVolume&) = default;

 private:
  double carried_ = 0;
};

}  // namespace quorel
