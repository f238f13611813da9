// `MixerLauncher`: starts the mixer for a panel that found none. With the systemd user unit
// installed it runs `systemctl --user start quorel-mixer.service` (so the mixer runs as the
// desktop's service, logs to the journal and outlives the panel); without it, or when that
// fails, it starts `quorel mixer` as a detached process: the `quorel` beside quorel-panel, else
// the one on PATH. Fixed arguments only: nothing from outside reaches the command lines.
//
//   MixerLauncher launcher;
//   launcher.start();   // -> started(how) once a way was taken, failed(why) when none worked
//
// The panel sees the mixer through its connection, which connects as soon as the socket appears.
#pragma once

#include <filesystem>
#include <vector>

#include <QObject>
#include <QProcess>
#include <QString>

namespace quorel {

class MixerLauncher final : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* unitName = "quorel-mixer.service";

  using QObject::QObject;

  // The folders systemd looks for user units in, from the environment (XDG_CONFIG_HOME,
  // XDG_DATA_HOME, HOME and the system folders).
  [[nodiscard]] static std::vector<std::filesystem::path> unitFolders();
  [[nodiscard]] static bool unitInstalled();
  // The quorel executable to run: beside this program when there, else "quorel" (PATH).
  [[nodiscard]] static QString quorelProgram();

  void start();

 signals:
  void started(const QString& how);
  void failed(const QString& why);

 private:
  void startDetached();
  QProcess systemctl_;
};

}  // namespace quorel
