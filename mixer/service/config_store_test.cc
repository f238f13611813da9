/*
 * Checks the three-way merge as a table: the running mixer's changes, a hand edit of the file and
 * the result expected of them are each written as an edit of one common base. The loop applies the
 * three edits to separate copies of that base, merges the first two and compares the outcome with
 * the third. Whole configurations are compared, so a case also fails when the merge disturbs a
 * field it doesn't mention.
 */
#include "mixer/service/config_store.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

// The changes the mixer made since it last read or wrote the file (base → ours) replayed onto a
// hand edit of that file (theirs): both survive, and a field both changed keeps the edit's value.
TEST(ConfigStore, MergeReplaysTheRunningChangesOnTopOfAnEdit) {
  using Edit = std::function<void(Config&)>;
  // `want` is an edit too, so a case spells out only how the result differs from the base, and a
  // new field in Config needs no change here.
  struct Case {
    const char* what;
    Edit ours, theirs, want;
  };
  // Stands for a side that left the base as it was.
  const Edit none = [](Config&) {};
  const Case cases[] = {
      {"different applications",
       [](Config& c) { c.apps["org.example.A"].volume = 50; },
       [](Config& c) { c.apps["org.example.B"].muted = true; },
       [](Config& c) { c.apps["org.example.A"].volume = 50, c.apps["org.example.B"].muted = true; }},
      {"different fields of one application",
       [](Config& c) { c.apps["org.example.A"].volume = 50; },
       [](Config& c) { c.apps["org.example.A"].eq[2] = 4; },
       [](Config& c) { c.apps["org.example.A"].volume = 50, c.apps["org.example.A"].eq[2] = 4; }},
      {"the same field: the edit is never overwritten",
       [](Config& c) { c.apps["org.example.A"].volume = 50; },
       [](Config& c) { c.apps["org.example.A"].volume = 30; },
       [](Config& c) { c.apps["org.example.A"].volume = 30; }},
      {"removed while running, changed by hand: the edit stays",
       [](Config& c) { c.apps.erase("org.example.Old"); },
       [](Config& c) { c.apps["org.example.Old"].volume = 10; },
       [](Config& c) { c.apps["org.example.Old"].volume = 10; }},
      {"removed while running, untouched by hand: removed",
       [](Config& c) { c.apps.erase("org.example.Old"); },
       [](Config& c) { c.hearing = true; },
       [](Config& c) { c.apps.erase("org.example.Old"), c.hearing = true; }},
      {"top-level switches and lists",
       [](Config& c) { c.rules.push_back(DeviceRule{"usb", "USB", std::nullopt, 60, std::nullopt}); },
       [](Config& c) { c.ducking = false, c.systemEQ[0] = 3; },
       [](Config& c) {
         // The rule list differs from the base on the running side only, so it is taken over as a
         // whole, while the hand edit's switch and equaliser gain stay.
         c.rules.push_back(DeviceRule{"usb", "USB", std::nullopt, 60, std::nullopt});
         c.ducking = false, c.systemEQ[0] = 3;
       }},
      {"an application removed by hand stays removed",
       none,
       [](Config& c) { c.apps.erase("org.example.Old"); },
       [](Config& c) { c.apps.erase("org.example.Old"); }},
      {"an application new on both sides",
       [](Config& c) { c.apps["org.example.New"].volume = 20; },
       [](Config& c) { c.apps["org.example.New"].mono = true; },
       [](Config& c) { c.apps["org.example.New"].volume = 20, c.apps["org.example.New"].mono = true; }},
      {"nothing changed while running: the edit as it is",
       none,
       [](Config& c) { c.apps["org.example.A"].volume = 10, c.hearing = true; },
       [](Config& c) { c.apps["org.example.A"].volume = 10, c.hearing = true; }},
  };
  // Only A (volume 80) and Old (volume 40) exist here. B and New are made by the `[]` of the case
  // that names them, starting from default settings. In the case of the same field, 80 becomes 50
  // in `ours` and 30 in `theirs`, and 30 must win.
  Config base;
  base.apps["org.example.A"].volume = 80;
  base.apps["org.example.Old"].volume = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh copies for each case keep one case's edits out of the next.
    Config ours = base, theirs = base, want = base;
    c.ours(ours);
    c.theirs(theirs);
    c.want(want);
    const Config merged = ConfigStore::merge(base, ours, theirs);
    EXPECT_EQ(merged, want) << json::encode(merged, true);
  }
}

}  // namespace
}  // namespace quorel
