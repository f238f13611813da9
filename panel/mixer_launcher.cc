#include "panel/mixer_launcher.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QFileInfo>

namespace quorel {

std::vector<std::filesystem::path> MixerLauncher::unitFolders() {
  std::vector<std::filesystem::path> out;
  auto fromVariable = [](const char* name) -> std::filesystem::path {
    const char* v = std::getenv(name);
    return v && *v == '/' ? std::filesystem::path(v) : std::filesystem::path();
  };
  const auto home = fromVariable("HOME");
  if (auto config = fromVariable("XDG_CONFIG_HOME"); !config.empty()) {
    out.push_back(config / "systemd/user");
  } else if (!home.empty()) {
    out.push_back(home / ".config/systemd/user");
  }
  if (auto data = fromVariable("XDG_DATA_HOME"); !data.empty()) {
    out.push_back(data / "systemd/user");
  } else if (!home.empty()) {
    out.push_back(home / ".local/share/systemd/user");
  }
  for (const char* system : {"/etc/systemd/user", "/usr/local/lib/systemd/user", "/usr/lib/systemd/user"}) {
    out.emplace_back(system);
  }
  return out;
}

bool MixerLauncher::unitInstalled() {
  for (const auto& folder : unitFolders()) {
    std::error_code ec;
    if (std::filesystem::exists(folder / unitName, ec)) return true;
  }
  return false;
}

QString MixerLauncher::quorelProgram() {
  const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/quorel");
  const QFileInfo info(beside);
  return info.isFile() && info.isExecutable() ? beside : QStringLiteral("quorel");
}

void MixerLauncher::start() {
  if (systemctl_.state() != QProcess::NotRunning) return;
  if (!unitInstalled()) {
    startDetached();
    return;
  }
  systemctl_.disconnect(this);
  connect(&systemctl_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    if (status == QProcess::NormalExit && code == 0) {
      emit started(QStringLiteral("systemctl --user start ") + QString::fromLatin1(unitName));
    } else {
      startDetached();
    }
  });
  connect(&systemctl_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) startDetached();
  });
  systemctl_.start(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("start"), QString::fromLatin1(unitName)});
}

void MixerLauncher::startDetached() {
  const QString program = quorelProgram();
  if (QProcess::startDetached(program, {QStringLiteral("mixer")})) {
    emit started(program + QStringLiteral(" mixer"));
  } else {
    emit failed(QCoreApplication::translate("MixerLauncher", "could not start %1").arg(program + QStringLiteral(" mixer")));
  }
}

}  // namespace quorel
