// The widget's timeline entry (`Entry`), the built-in `sample` state, and the `Provider` that
// answers the host's three requests: placeholder, snapshot and timeline.
//
//   Provider p{[] { return someTime; }, [] { return std::optional<PublicState>{}; }};
//   p.placeholder({}).state == sample()           // -> true (the state file is never read)
//   p.snapshot({.isPreview = false}).state        // -> sample(): the loader gave nothing
//   auto t = p.timeline({});
//   t.entries.size()                              // -> 1, dated someTime, without state
//   t.reloadAfter                                 // -> someTime + 900 s (clock read after the load)
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "core/state/state.h"

namespace quorel {

using TimePoint = std::chrono::system_clock::time_point;

// One timeline entry: when the host shall show it and the state to show (nothing: no state was
// available when the entry was made).
struct Entry {
  TimePoint date;
  std::optional<PublicState> state;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The state shown while the real one is unknown: Music 72, Chrome 100, Zoom 130 (not playing) on
// "AirPods Pro", system volume 64, the one profile "Desk" active. Built once on first use
// (thread-safe) and never changed.
const PublicState& sample();

class Provider {
 public:
  // Reads the current time.
  using Clock = std::function<TimePoint()>;
  // Loads the mixer's public state; nothing on any failure.
  using Loader = std::function<std::optional<PublicState>()>;

  // What the host tells the provider about a request.
  struct Context {
    bool isPreview = false;  // e.g. the widget gallery
  };

  // A timeline: its entries and the moment after which the host asks for a new one.
  struct Timeline {
    std::vector<Entry> entries;
    TimePoint reloadAfter;
    friend bool operator==(const Timeline&, const Timeline&) = default;
  };

  // How long a timeline stays current.
  static constexpr std::chrono::seconds reloadInterval{900};

  // The system clock and `loadPublicState()` from this process's container.
  Provider();
  Provider(Clock clock, Loader loader);

  // Dated now, with the sample; never loads.
  Entry placeholder(const Context& in) const;
  // Dated now (taken before the load); the sample for a preview (no load), else the loaded state,
  // else the sample.
  Entry snapshot(const Context& in) const;
  // One entry dated now with the loaded state or none (no sample, whatever the preview flag); the
  // reload time is the clock read after the load plus `reloadInterval`.
  Timeline timeline(const Context& in) const;

  // The host's completion-style calls: each calls `completion` exactly once before returning.
  void getSnapshot(const Context& in, const std::function<void(Entry)>& completion) const;
  void getTimeline(const Context& in, const std::function<void(Timeline)>& completion) const;

 private:
  Clock clock_;
  Loader loader_;
};

}  // namespace quorel
