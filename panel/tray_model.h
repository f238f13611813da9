// `TrayModel`: what the tray icon offers, apart from the icon itself, so that it can be tested
// without a tray: the right-click menu's entries (open the window, mute all, sleep 30 minutes,
// quiet hours on/off, quit) with their current text and check marks, the flyout's rows (the
// playing applications) and the default output, the tooltip, and the wheel over the icon. Both
// forms of the menu (the QMenu of an XEmbed tray, the D-Bus menu of a StatusNotifierItem host)
// are made from `entries()`, so they show the same items.
//
//   TrayModel t(panel);
//   t.entries()[1].text        // -> "Mute all" (or "Unmute all" when all are muted)
//   t.trigger(TrayModel::Action::sleep30);   // the sleep timer: 30 minutes (cancelled when one runs)
//   t.wheel(240);              // two notches up: the front application's volume up by 2 × keyStep
//   t.flyout()->rowCount()     // -> the number of playing applications
#pragma once

#include <vector>

#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>

#include "panel/panel_model.h"

namespace quorel {

class TrayModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QAbstractItemModel* flyout READ flyout CONSTANT)
  Q_PROPERTY(QString toolTip READ toolTip NOTIFY changed)
 public:
  enum class Action { open, muteAll, sleep30, quiet, quit };
  static constexpr int sleepMinutes = 30;

  struct Entry {
    Action action;
    QString text;
    bool checkable = false;
    bool checked = false;
    bool enabled = true;
    bool separatorBefore = false;  // a line above the entry, setting it apart from those before
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  explicit TrayModel(PanelModel& panel, QObject* parent = nullptr);

  // The menu, top to bottom.
  [[nodiscard]] std::vector<Entry> entries() const;
  [[nodiscard]] QString toolTip() const;
  // The playing applications (rows of the panel's AppListModel).
  [[nodiscard]] QAbstractItemModel* flyout() { return &flyout_; }

  // Carries out a menu entry; open and quit are signalled to the application.
  void trigger(Action action);
  // The same, only while the entry is enabled (as a click on the menu would be); true when done.
  bool triggerIfEnabled(Action action);
  // A wheel turn over the icon, in Qt's angle delta (120 a notch; partial notches add up).
  void wheel(int angleDelta);

 signals:
  void changed();
  void openRequested();
  void quitRequested();

 private:
  PanelModel& panel_;
  QSortFilterProxyModel flyout_;
  int wheelRemainder_ = 0;
};

}  // namespace quorel
