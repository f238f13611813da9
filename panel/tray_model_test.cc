/*
 * Drives TrayModel through a real PanelModel on a fake connection: pushed status lines play the
 * mixer, and the recorded lines show what the model asked of it. The fake never answers a request,
 * so a test that needs a new state has to push it itself.
 */
#include "panel/tray_model.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/panel/fake_connection.h"
#include "tests/panel/tray_status.h"

namespace quorel {
namespace {

class TrayModelTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // The order matters: the panel is built on the connection and the tray on the panel, and
  // destruction runs the other way, so neither outlives what it refers to.
  FakeConnection connection;
  PanelModel panel{connection};
  TrayModel tray{panel};
};

TEST_F(TrayModelTest, TheMenuFollowsTheMixer) {
  auto entries = tray.entries();
  // Stops the test here on a wrong size, since the checks below index into the vector.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_FALSE(entries[1].enabled);  // no mixer: nothing to mute
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_EQ(tray.toolTip(), "Quorel: the mixer is not running");
  // Quit stands apart, below a line (in the QMenu and the D-Bus menu alike).
  for (const TrayModel::Entry& e : entries) EXPECT_EQ(e.separatorBefore, e.action == TrayModel::Action::quit) << e.text.toStdString();

  connection.up();
  struct Row {
    const char* name;
    std::string status;
    const char* muteText;
    bool muteChecked;
    const char* sleepText;
    bool quietChecked;
  };
  // Both rows go through the same model, so the second also shows that text and check marks change
  // with a later status.
  const Row rows[] = {
      {"playing", trayStatus({}), "Mute all", false, "Sleep in 30 minutes", false},
      {"all muted, timer, quiet", trayStatus({.allMuted = true, .sleepLeft = 12, .quiet = true}), "Unmute all", true,
       "Cancel sleep timer (12 min left)", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    connection.push(row.status);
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
  connection.push(trayStatus({}));
  QSignalSpy open(&tray, &TrayModel::openRequested);
  QSignalSpy quit(&tray, &TrayModel::quitRequested);
  // Drops whatever was sent while connecting, so the comparison below sees just the lines the
  // triggers cause.
  connection.sent.clear();
  tray.trigger(TrayModel::Action::open);
  tray.trigger(TrayModel::Action::muteAll);
  tray.trigger(TrayModel::Action::sleep30);
  tray.trigger(TrayModel::Action::quiet);
  tray.trigger(TrayModel::Action::quit);
  EXPECT_EQ(open.count(), 1);
  EXPECT_EQ(quit.count(), 1);
  // Five triggers but three lines: open and quit are signals to the application and send the mixer
  // nothing.
  EXPECT_EQ(connection.sent, (std::vector<std::string>{R"({"link":"mute-all?value=on"})", R"({"link":"sleep?minutes=30"})",
                                                       R"({"link":"quiet?value=on"})"}));
  // Reverses all three toggles, so the same actions must now ask for the opposite: 0 minutes, and
  // "off" twice.
  connection.push(trayStatus({.allMuted = true, .sleepLeft = 30, .quiet = true}));
  connection.sent.clear();
  tray.trigger(TrayModel::Action::sleep30);  // a timer runs: the entry cancels it
  tray.trigger(TrayModel::Action::quiet);
  tray.trigger(TrayModel::Action::muteAll);
  EXPECT_EQ(connection.sent, (std::vector<std::string>{R"({"link":"sleep?minutes=0"})", R"({"link":"quiet?value=off"})",
                                                       R"({"link":"mute-all?value=off"})"}));
}

// A click (the middle button, a D-Bus menu's event) carries out only what the menu offers.
TEST_F(TrayModelTest, OnlyEnabledEntriesAreCarriedOutOnAClick) {
  // The fake starts disconnected, which disables the mute entry but leaves open enabled.
  QSignalSpy open(&tray, &TrayModel::openRequested);
  EXPECT_FALSE(tray.triggerIfEnabled(TrayModel::Action::muteAll));  // no mixer
  EXPECT_TRUE(tray.triggerIfEnabled(TrayModel::Action::open));
  EXPECT_EQ(open.count(), 1);
  connection.up();
  connection.push(trayStatus({}));
  connection.sent.clear();
  EXPECT_TRUE(tray.triggerIfEnabled(TrayModel::Action::muteAll));
  EXPECT_EQ(connection.sent, (std::vector<std::string>{R"({"link":"mute-all?value=on"})"}));
}

TEST_F(TrayModelTest, TheFlyoutListsThePlayingApplications) {
  connection.up();
  // Application "b" is still in the status but not playing, so the filter leaves just "a".
  connection.push(trayStatus({.secondPlaying = false}));
  ASSERT_EQ(tray.flyout()->rowCount(), 1);
  EXPECT_EQ(tray.flyout()->data(tray.flyout()->index(0, 0), AppListModel::KeyRole).toString(), "a");
  // Now "b" plays too, and its row must appear in the same proxy without the filter being set
  // again.
  connection.push(trayStatus({}));
  EXPECT_EQ(tray.flyout()->rowCount(), 2);
  EXPECT_EQ(tray.toolTip(), "Quorel: 2 playing");
}

TEST_F(TrayModelTest, TheWheelStepsTheFrontApplicationByNotches) {
  connection.up();
  connection.push(trayStatus({}));
  connection.sent.clear();
  tray.wheel(60);   // half a notch: nothing yet
  tray.wheel(60);   // a whole one
  tray.wheel(-240);  // two down
  // Three turns give two lines: 60 is no whole notch, 60 + 60 = 120 is one, and -240 is two down.
  // The pushed status carries no key step, and a notch is then 6, so two notches go out as one
  // request by 12.
  EXPECT_EQ(connection.sent, (std::vector<std::string>{R"({"link":"up?app=front&by=6"})",
                                                       R"({"link":"down?app=front&by=12"})"}));
}

}  // namespace
}  // namespace quorel
