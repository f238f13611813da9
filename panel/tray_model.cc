#include "panel/tray_model.h"

namespace quorel {

TrayModel::TrayModel(PanelModel& panel, QObject* parent) : QObject(parent), panel_(panel) {
  flyout_.setSourceModel(panel.apps());
  flyout_.setFilterRole(AppListModel::PlayingRole);
  flyout_.setFilterFixedString(QStringLiteral("true"));
  flyout_.setDynamicSortFilter(true);
  connect(&panel_, &PanelModel::statusChanged, this, &TrayModel::changed);
  connect(&panel_, &PanelModel::connectedChanged, this, &TrayModel::changed);
}

std::vector<TrayModel::Entry> TrayModel::entries() const {
  const bool up = panel_.connected();
  const int left = panel_.sleepMinutesLeft();
  return {
      {Action::open, tr("Open Quorel"), false, false, true},
      {Action::muteAll, panel_.allMuted() ? tr("Unmute all") : tr("Mute all"), true, panel_.allMuted(), up},
      {Action::sleep30,
       left >= 0 ? tr("Cancel sleep timer (%n min left)", nullptr, left) : tr("Sleep in %n minutes", nullptr, sleepMinutes),
       false, false, up},
      {Action::quiet, tr("Quiet hours"), true, panel_.quietActive(), up},
      {Action::quit, tr("Quit"), false, false, true, true},
  };
}

QString TrayModel::toolTip() const {
  if (!panel_.connected()) return tr("Quorel: the mixer is not running");
  const int playing = flyout_.rowCount();
  QString tip = tr("Quorel: %n playing", nullptr, playing);
  if (panel_.sleepMinutesLeft() >= 0) tip += QStringLiteral(" · ") + tr("sleep in %n min", nullptr, panel_.sleepMinutesLeft());
  if (panel_.quietActive()) tip += QStringLiteral(" · ") + tr("quiet hours");
  return tip;
}

void TrayModel::trigger(Action action) {
  switch (action) {
    case Action::open: emit openRequested(); break;
    case Action::muteAll: panel_.toggleMuteAll(); break;
    case Action::sleep30: panel_.sleep(panel_.sleepMinutesLeft() >= 0 ? 0 : sleepMinutes); break;
    case Action::quiet: panel_.setQuietMode(panel_.quietActive() ? QStringLiteral("off") : QStringLiteral("on")); break;
    case Action::quit: emit quitRequested(); break;
  }
}

bool TrayModel::triggerIfEnabled(Action action) {
  for (const Entry& e : entries()) {
    if (e.action == action && e.enabled) {
      trigger(action);
      return true;
    }
  }
  return false;
}

void TrayModel::wheel(int angleDelta) {
  wheelRemainder_ += angleDelta;
  const int notches = wheelRemainder_ / PanelModel::angleDeltaPerNotch;
  wheelRemainder_ -= notches * PanelModel::angleDeltaPerNotch;
  panel_.stepFrontVolume(notches);
}

}  // namespace quorel
