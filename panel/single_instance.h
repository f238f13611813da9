// `SingleInstance`: one panel per user session. The first quorel-panel listens on a local socket
// in the user's runtime folder ($XDG_RUNTIME_DIR/quorel/panel, only the user may connect); a
// later one finds it there, asks it to show its window (unless started hidden, as at login) and
// ends.
//
//   SingleInstance guard("/run/user/1000/quorel/panel");
//   if (!guard.claim(SingleInstance::Ask::show)) return 0;   // another panel shows its window now
//   QObject::connect(&guard, &SingleInstance::showRequested, window, &QWindow::show);
//
// A socket left behind by a panel that crashed answers no one; it is replaced.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace quorel {

class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  enum class Ask { show, nothing };

  // How long a later panel waits for the first to take its message.
  static constexpr int answerMilliseconds = 2000;

  explicit SingleInstance(QString socketPath, QObject* parent = nullptr);

  // True when this is the only panel: it now listens, and emits `showRequested` when a later one
  // asks. False when another panel runs: `ask` was passed on to it (it was told nothing for
  // Ask::nothing). False too, with `error()` set, when the socket can be neither reached nor made.
  [[nodiscard]] bool claim(Ask ask);
  [[nodiscard]] QString error() const { return error_; }

 signals:
  void showRequested();

 private:
  bool askRunning(Ask ask);
  void accept();

  QString path_;
  QLocalServer server_;
  QString error_;
};

}  // namespace quorel
