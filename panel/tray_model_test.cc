/*
 * Drives a tray model over a panel model and a fake connection, with no mixer running. Status
 * lines pushed into the connection pass through the panel to the tray, where the tests read
 * entries, tooltip and flyout. Triggers and wheel turns go the other way and end as JSON link
 * lines in the connection's sent list. The connection has to be up first, since the fake drops
 * what is sent while disconnected.
 */
#include "panel/tray_model.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "tests/panel/fake_connection.h"

namespace quorel {
namespace {

// Builds a mixer's answer as one JSON line holding two applications, a and b. The first always
// plays, so secondPlaying makes the playing count 1 or 2, while allMuted applies to both.
std::string statusAnswer(bool secondPlaying, bool allMuted, std::optional<std::int64_t> sleepLeft, bool quiet) {
  MixerStatus s;
  s.connected = true;
  for (const auto& [key, playing] : {std::pair{"a", true}, std::pair{"b", secondPlaying}}) {
    MixerStatus::Application app;
    app.id = key;
    app.name = key;
    app.playing = playing;
    app.muted = allMuted;
    s.applications.push_back(app);
  }
  if (sleepLeft) s.sleep = MixerStatus::Sleep{.minutesLeft = *sleepLeft, .end = "2026-12-17T08:00:00Z", .level = 1};
  s.quiet = {.active = quiet, .forced = std::nullopt, .schedule = "off", .cap = 40, .enabled = std::nullopt, .start = std::nullopt, .end = std::nullopt, .startMinute = std::nullopt, .endMinute = std::nullopt};
  json::Value v = json::Value::object();
  v["ok"] = true;
  v["status"] = json::toValue(s);
  return json::dump(v);
}

class TrayModelTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Order matters: panel takes connection and tray takes panel, so each is built after what it
  // uses and destroyed before it.
  FakeConnection connection;
  PanelModel panel{connection};
  TrayModel tray{panel};
};

TEST_F(TrayModelTest, TheMenuFollowsTheMixer) {
  auto entries = tray.entries();
  // Stops the test here on a mismatch, because the indexing below relies on the size.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_FALSE(entries[1].enabled);  // no mixer: nothing to mute
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_EQ(tray.toolTip(), "Quorel: the mixer is not running");

  connection.up();
  struct Row {
    const char* name;
    std::string status;
    const char* muteText;
    bool muteChecked;
    const char* sleepText;
    bool quietChecked;
  };
  const Row rows[] = {
      {"playing", statusAnswer(true, false, std::nullopt, false), "Mute all", false, "Sleep in 30 minutes", false},
      {"all muted, timer, quiet", statusAnswer(true, true, 12, true), "Unmute all", true,
       "Cancel sleep timer (12 min left)", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    connection.push(row.status);
    // Fetched again after each push; the copy from the previous row would still show the old
    // state.
    entries = tray.entries();
    EXPECT_EQ(entries[1].text, row.muteText);
    EXPECT_EQ(entries[1].checked, row.muteChecked);
    EXPECT_EQ(entries[2].text, row.sleepText);
    EXPECT_EQ(entries[3].checked, row.quietChecked);
    EXPECT_TRUE(entries[1].enabled);
  }
}

TEST_F(TrayModelTest, EntriesDoWhatTheySay) {
  connection.up();
  connection.push(statusAnswer(true, false, std::nullopt, false));
  QSignalSpy open(&tray, &TrayModel::openRequested);
  QSignalSpy quit(&tray, &TrayModel::quitRequested);
  // Drops whatever went out while connecting, so the comparison below sees only what the triggers
  // send.
  connection.sent.clear();
  tray.trigger(TrayModel::Action::open);
  tray.trigger(TrayModel::Action::muteAll);
  tray.trigger(TrayModel::Action::sleep30);
  tray.trigger(TrayModel::Action::quiet);
  tray.trigger(TrayModel::Action::quit);
  EXPECT_EQ(open.count(), 1);
  EXPECT_EQ(quit.count(), 1);
  // Five triggers give three lines: open and quit only emit signals.
  EXPECT_EQ(connection.sent, (std::vector<std::string>{R"({"link":"mute-all?value=on"})", R"({"link":"sleep?minutes=30"})",
                                                       R"({"link":"quiet?value=on"})"}));
  // Now everything is muted, a timer runs and quiet is on, so the same three actions send the
  // opposite values.
  connection.push(statusAnswer(true, true, 30, true));
  connection.sent.clear();
  tray.trigger(TrayModel::Action::sleep30);  // a timer runs: the entry cancels it
  tray.trigger(TrayModel::Action::quiet);
  tray.trigger(TrayModel::Action::muteAll);
  EXPECT_EQ(connection.sent, (std::vector<std::string>{R"({"link":"sleep?minutes=0"})", R"({"link":"quiet?value=off"})",
                                                       R"({"link":"mute-all?value=off"})"}));
}

TEST_F(TrayModelTest, TheFlyoutListsThePlayingApplications) {
  connection.up();
  connection.push(statusAnswer(false, false, std::nullopt, false));
  // Only a plays in this status, so b is left out; the row must exist before its data is read.
  ASSERT_EQ(tray.flyout()->rowCount(), 1);
  EXPECT_EQ(tray.flyout()->data(tray.flyout()->index(0, 0), AppListModel::KeyRole).toString(), "a");
  connection.push(statusAnswer(true, false, std::nullopt, false));
  EXPECT_EQ(tray.flyout()->rowCount(), 2);
  EXPECT_EQ(tray.toolTip(), "Quorel: 2 playing");
}

TEST_F(TrayModelTest, TheWheelStepsTheFrontApplicationByNotches) {
  connection.up();
  connection.push(statusAnswer(true, false, std::nullopt, false));
  connection.sent.clear();
  // Wheel travel adds up between calls: 60 + 60 = 120 is one notch, sent as by=6. The -240 comes
  // in one call and leaves as a single by=12, not two steps of 6.
  tray.wheel(60);   // half a notch: nothing yet
  tray.wheel(60);   // a whole one
  tray.wheel(-240);  // two down
  EXPECT_EQ(connection.sent, (std::vector<std::string>{R"({"link":"up?app=front&by=6"})",
                                                       R"({"link":"down?app=front&by=12"})"}));
}

}  // namespace
}  // namespace quorel
