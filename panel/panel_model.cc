#include "panel/panel_model.h"

#include <algorithm>

#include <QFileInfo>

#include "core/audio/headphones.h"
#include "core/commands/link_command.h"
#include "core/fs/file.h"
#include "mixer/control/configure.h"
#include "mixer/control/protocol.h"

namespace quorel {

namespace {

std::string str(const QString& s) { return s.toStdString(); }
QString qstr(const std::string& s) { return QString::fromStdString(s); }

// "HH:MM" as a minute of the day, or nothing.
std::optional<std::int64_t> minuteOf(const std::optional<std::string>& text) {
  constexpr std::int64_t minutesPerHour = 60;
  constexpr std::int64_t hoursPerDay = 24;
  if (!text || text->size() != 5 || (*text)[2] != ':') return std::nullopt;
  const auto digit = [&](std::size_t i) { return (*text)[i] - '0'; };
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (digit(i) < 0 || digit(i) > 9) return std::nullopt;
  }
  const std::int64_t hour = digit(0) * 10 + digit(1);
  const std::int64_t minute = digit(3) * 10 + digit(4);
  if (hour >= hoursPerDay || minute >= minutesPerHour) return std::nullopt;
  return hour * minutesPerHour + minute;
}

}  // namespace

PanelModel::PanelModel(MixerConnection& connection, QObject* parent)
    : QObject(parent),
      connection_(connection),
      settings_([this](const std::string& line) { send(line, Expect::configure); }, this),
      systemEq_(
          [this](const EqualizerModel::Gains& gains, const std::string& preset) {
            config_.systemEQ = gains;
            config_.systemEQPreset = preset;
            send(PanelRequests::configureConfig(config_, {PanelRequests::ConfigField::systemEQ,
                                                          PanelRequests::ConfigField::systemEQPreset}),
                 Expect::configure);
          },
          this),
      launcher_(this) {
  connect(&connection_, &MixerConnection::connectedChanged, this, [this](bool up) {
    expected_.clear();
    if (up) {
      expected_.push_back(Expect::subscription);  // the connection subscribes on its own
    } else {
      status_.reset();
      apps_.update({});
      outputs_.update({}, config_);
      emit statusChanged();
    }
    emit connectedChanged();
  });
  connect(&connection_, &MixerConnection::lineReceived, this, &PanelModel::receive);
  connect(&launcher_, &MixerLauncher::failed, this, [this](const QString& why) {
    starting_ = false;
    emit startingChanged();
    setNotice(why);
  });
  connection_.start();
}

// ---- Reading ----

void PanelModel::receive(const std::string& line) {
  auto incoming = PanelRequests::read(line);
  if (!incoming) {
    // A line the panel cannot read is skipped; the next status replaces everything anyway.
    setNotice(tr("The mixer sent something this panel does not understand: %1").arg(qstr(incoming.error())));
    return;
  }
  if (auto* push = std::get_if<PanelRequests::StatusPush>(&*incoming)) {
    applyStatus(std::move(push->status));
  } else if (auto* levels = std::get_if<PanelRequests::Levels>(&*incoming)) {
    apps_.setLevels(levels->peaks);
  } else {
    auto& answer = std::get<PanelRequests::Answer>(*incoming);
    const Expect expect = expected_.empty() ? Expect::link : expected_.front();
    if (!expected_.empty()) expected_.pop_front();
    if (answer.status) applyStatus(std::move(*answer.status));
    if (expect == Expect::correction) {
      // Shown where it was asked for (the import dialog), not as a notice.
      const auto message = answer.fields.find("message");
      emit correctionAnswered(answer.ok, answer.ok ? (message != answer.fields.end() && message->is_string()
                                                          ? qstr(message->get<std::string>())
                                                          : QString())
                                                    : qstr(answer.error));
    } else if (!answer.ok) {
      setNotice(qstr(answer.error));
    } else if (expect == Expect::token) {
      if (auto t = answer.fields.find("token"); t != answer.fields.end() && t->is_string()) {
        token_ = qstr(t->get<std::string>());
        emit tokenChanged();
      }
    }
  }
}

Config PanelModel::settingsOf(const MixerStatus& status, Config base) {
  for (const MixerStatus::Application& a : status.applications) {
    if (!a.sound) continue;
    AppSettings settings = base.settings(a.id);
    a.sound->applyTo(settings);
    settings.volume = a.volume;
    settings.muted = a.muted;
    settings.outputUID = a.output;
    base.apps.insert_or_assign(a.id, std::move(settings));
  }
  if (status.settings) {
    // A mixer that sends its settings also sends every rule of a listed output.
    std::erase_if(base.rules, [&](const DeviceRule& r) {
      return std::any_of(status.outputs.begin(), status.outputs.end(), [&](const auto& d) { return d.name == r.deviceUID; });
    });
    for (const MixerStatus::Device& d : status.outputs) {
      if (d.rule) base.rules.push_back(*d.rule);
    }
    const MixerStatus::Settings& s = *status.settings;
    base.ducking = s.ducking;
    base.duckLevel = s.duckLevel;
    base.hearing = s.hearing;
    base.remote = s.remote;
    base.keyStep = s.keyStep;
    if (s.systemEQ.size() == base.systemEQ.size()) std::copy(s.systemEQ.begin(), s.systemEQ.end(), base.systemEQ.begin());
    base.systemEQPreset = s.systemEQPreset;
  }
  if (status.quiet.enabled) base.quiet.enabled = *status.quiet.enabled;
  if (auto start = minuteOf(status.quiet.start)) base.quiet.start = *start;
  if (auto end = minuteOf(status.quiet.end)) base.quiet.end = *end;
  base.quiet.cap = status.quiet.cap;
  base.quietForced = status.quiet.forced;
  return base;
}

void PanelModel::applyStatus(MixerStatus status) {
  const bool first = !status_.has_value();
  status_ = std::move(status);
  Config next = settingsOf(*status_, config_);
  const bool settingsChanged = next != config_;
  config_ = std::move(next);
  apps_.update(status_->applications);
  outputs_.setImported(status_->corrections);
  if (settingsChanged) {
    refreshFromConfig();
  } else {
    outputs_.update(status_->outputs, config_);
  }
  if (first) {
    everConnected_ = true;
    if (starting_) {
      starting_ = false;
      emit startingChanged();
    }
    emit connectedChanged();
  }
  emit statusChanged();
}

void PanelModel::refreshFromConfig() {
  if (status_) outputs_.update(status_->outputs, config_);
  if (!settings_.key().isEmpty()) {
    settings_.open(str(settings_.key()), str(settings_.name()), config_.settings(str(settings_.key())));
  }
  systemEq_.load(config_.systemEQ, config_.systemEQPreset);
  emit configChanged();
}

// ---- Properties ----

QString PanelModel::front() const { return status_ && status_->front ? qstr(*status_->front) : QString(); }

QVariantList PanelModel::outputChoices() const {
  QVariantList out;
  out.append(QVariantMap{{QStringLiteral("text"), tr("Default output")}, {QStringLiteral("value"), QString()}});
  for (int row = 0; row < outputs_.rowCount(); ++row) {
    const auto* d = outputs_.output(row);
    out.append(QVariantMap{{QStringLiteral("text"), qstr(d->description.empty() ? d->name : d->description)},
                           {QStringLiteral("value"), qstr(d->name)}});
  }
  return out;
}

QVariantMap PanelModel::defaultOutput() const {
  const auto* d = outputs_.output(outputs_.defaultRow());
  return {{QStringLiteral("node"), d ? qstr(d->name) : QString()},
          {QStringLiteral("description"), d ? qstr(d->description.empty() ? d->name : d->description) : QString()},
          {QStringLiteral("volume"), d && d->volume ? static_cast<int>(*d->volume) : -1},
          {QStringLiteral("muted"), d && d->muted.value_or(false)}};
}

bool PanelModel::allMuted() const {
  if (!status_ || status_->applications.empty()) return false;
  return std::all_of(status_->applications.begin(), status_->applications.end(), [](const auto& a) { return a.muted; });
}

int PanelModel::sleepMinutesLeft() const {
  return status_ && status_->sleep ? static_cast<int>(status_->sleep->minutesLeft) : -1;
}

QString PanelModel::quietMode() const {
  if (!status_ || !status_->quiet.forced) return QStringLiteral("schedule");
  return *status_->quiet.forced ? QStringLiteral("on") : QStringLiteral("off");
}

QString PanelModel::quietSchedule() const { return status_ ? qstr(status_->quiet.schedule) : QString(); }

QStringList PanelModel::profiles() const {
  QStringList out;
  if (status_) {
    for (const auto& p : status_->profiles) out.append(qstr(p));
  }
  return out;
}

QString PanelModel::activeProfile() const {
  return status_ && status_->activeProfile ? qstr(*status_->activeProfile) : QString();
}

QString PanelModel::remoteUrl() const { return status_ && status_->remote ? qstr(*status_->remote) : QString(); }

QString PanelModel::configProblem() const {
  return status_ && status_->configProblem ? qstr(*status_->configProblem) : QString();
}

// ---- Sending ----

void PanelModel::send(const std::string& line, Expect expect) {
  if (!connection_.send(line)) {
    setNotice(tr("Not connected to the mixer: the change was not made."));
    return;
  }
  expected_.push_back(expect);
}

void PanelModel::sendLink(const LinkCommand& command) { send(ControlProtocol::linkRequest(command), Expect::link); }

SettledValue& PanelModel::settled(std::map<QString, std::unique_ptr<SettledValue>>& map, const QString& key,
                                  std::function<void(double)> sendValue) {
  auto& slot = map[key];
  if (!slot) slot = std::make_unique<SettledValue>(std::move(sendValue), SettledValue::settleTime, this);
  return *slot;
}

void PanelModel::setNotice(const QString& text) {
  if (notice_ == text) return;
  notice_ = text;
  emit noticeChanged();
}

void PanelModel::clearNotice() { setNotice({}); }

void PanelModel::setLevelsWanted(bool on) {
  if (connection_.setLevels(on)) expected_.push_back(Expect::subscription);
}

// ---- Applications ----

void PanelModel::setVolume(const QString& key, int volume, bool final) {
  const int v = std::clamp<int>(volume, 0, static_cast<int>(AppSettings::maxVolume));
  auto& s = settled(volumes_, key, [this, key](double value) {
    sendLink(LinkCommand(LinkCommand::SetVolume{str(key), static_cast<std::int64_t>(value)}));
  });
  s.change(v, final);
}

void PanelModel::setMuted(const QString& key, bool muted) { sendLink(LinkCommand(LinkCommand::Mute{str(key), muted})); }

void PanelModel::setOutput(const QString& key, const QString& node) {
  sendLink(LinkCommand(LinkCommand::Output{str(key), node.isEmpty() ? std::nullopt : std::optional(str(node))}));
}

void PanelModel::openSettings(const QString& key) {
  const int row = apps_.rowOf(key);
  const auto* app = apps_.application(row);
  settings_.open(str(key), app ? app->name : str(key), config_.settings(str(key)));
}

void PanelModel::stepFrontVolume(int notches) {
  if (notches == 0) return;
  sendLink(LinkCommand(LinkCommand::ChangeVolume{std::string(LinkCommand::frontApp), notches * config_.keyStep}));
}

void PanelModel::toggleMuteAll() { sendLink(LinkCommand(LinkCommand::MuteAll{!allMuted()})); }

// ---- Outputs ----

void PanelModel::setDefaultOutput(const QString& node) { sendLink(LinkCommand(LinkCommand::MacOutput{str(node)})); }

void PanelModel::setOutputVolume(const QString& node, int volume, bool final) {
  auto& s = settled(outputVolumes_, node, [this, node](double value) {
    send(PanelRequests::outputVolume(str(node), static_cast<std::int64_t>(value)), Expect::output);
  });
  s.change(volume, final);
}

void PanelModel::setOutputMuted(const QString& node, bool muted) {
  send(PanelRequests::outputMute(str(node), muted), Expect::output);
}

void PanelModel::changeRule(const QString& node, const std::function<void(DeviceRule&)>& edit) {
  DeviceRule rule = config_.rule(str(node)).value_or(DeviceRule{});
  rule.deviceUID = str(node);
  if (rule.deviceName.empty()) {
    const auto* out = outputs_.output(outputs_.rowOf(node));
    rule.deviceName = out ? out->description : str(node);
  }
  edit(rule);
  config_.setRule(rule);
  send(PanelRequests::configureDevice(rule.deviceUID, rule.isEmpty() ? std::nullopt : std::optional(rule)),
       Expect::configure);
  refreshFromConfig();
}

void PanelModel::setHeadphone(const QString& node, const QString& model) {
  changeRule(node, [&](DeviceRule& r) {
    if (model == QStringLiteral("auto")) {
      r.headphone.reset();
    } else if (model == QStringLiteral("none")) {
      r.headphone = OutputListModel::noHeadphone;
    } else {
      r.headphone = str(model);
    }
  });
}

void PanelModel::setCeiling(const QString& node, int percent) {
  changeRule(node, [&](DeviceRule& r) {
    if (percent < 0) {
      r.maxVolume.reset();
    } else {
      r.maxVolume = std::clamp<std::int64_t>(percent, 0, AppSettings::maxVolume);
    }
  });
}

void PanelModel::setRuleProfile(const QString& node, const QString& profile) {
  changeRule(node, [&](DeviceRule& r) {
    if (profile.isEmpty()) {
      r.profile.reset();
    } else {
      r.profile = str(profile);
    }
  });
}

QStringList PanelModel::headphoneModels(const QString& filter) const {
  QStringList out;
  for (std::string_view name : Headphones::names) {
    const QString n = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (n.contains(filter, Qt::CaseInsensitive)) out.append(n);
  }
  return out;
}

void PanelModel::importCorrection(const QString& node, const QString& name, const QString& text) {
  const std::string line = PanelRequests::importCorrection(str(name.trimmed()), str(text), str(node));
  if (line.size() > ControlProtocol::maxRequestBytes) {
    emit correctionAnswered(false, tr("The text is too large to send to the mixer; nothing imported."));
    return;
  }
  if (!connection_.send(line)) {
    emit correctionAnswered(false, tr("Not connected to the mixer: nothing imported."));
    return;
  }
  expected_.push_back(Expect::correction);
}

void PanelModel::removeCorrection(const QString& name) {
  if (!connection_.send(PanelRequests::removeCorrection(str(name)))) {
    emit correctionAnswered(false, tr("Not connected to the mixer: nothing removed."));
    return;
  }
  expected_.push_back(Expect::correction);
}

QVariantMap PanelModel::readCorrectionFile(const QUrl& file) const {
  const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
  if (!file.isLocalFile()) return {{QStringLiteral("error"), tr("%1 is not a local file.").arg(path)}};
  constexpr std::size_t cap = Configure::CorrectionChange::maxTextBytes;
  auto bytes = fs::readRegularFile(path.toStdString(), cap);
  if (!bytes) {
    const QString why = bytes.error() == fs::FileError::tooLarge
                            ? tr("it is larger than %1 KiB, more than a correction's text").arg(cap / 1024)
                            : qstr(bytes.error().message());
    return {{QStringLiteral("error"), tr("Cannot read %1: %2.").arg(path, why)}};
  }
  return {{QStringLiteral("text"), QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()))},
          {QStringLiteral("name"), QFileInfo(path).completeBaseName()}};
}

// ---- Timers, profiles, switches ----

void PanelModel::sleep(int minutes) {
  constexpr int longest = 24 * 60;
  sendLink(LinkCommand(LinkCommand::Sleep{std::clamp(minutes, 0, longest)}));
}

void PanelModel::setQuietMode(const QString& mode) {
  std::optional<bool> state;
  if (mode == QStringLiteral("on")) state = true;
  if (mode == QStringLiteral("off")) state = false;
  sendLink(LinkCommand(LinkCommand::Quiet{state}));
}

void PanelModel::setQuietHours(bool enabled, int start, int end, int cap) {
  constexpr int minutesPerDay = 24 * 60;
  config_.quiet.enabled = enabled;
  config_.quiet.start = std::clamp(start, 0, minutesPerDay - 1);
  config_.quiet.end = std::clamp(end, 0, minutesPerDay - 1);
  config_.quiet.cap = std::clamp<std::int64_t>(cap, 0, AppSettings::maxVolume);
  send(PanelRequests::configureConfig(config_, {PanelRequests::ConfigField::quiet}), Expect::configure);
  emit configChanged();
}

void PanelModel::applyProfile(const QString& name) { sendLink(LinkCommand(LinkCommand::Profile{str(name)})); }

void PanelModel::saveProfile(const QString& name) {
  if (name.trimmed().isEmpty()) return;
  send(PanelRequests::saveProfile(str(name.trimmed())), Expect::configure);
}

void PanelModel::renameProfile(const QString& from, const QString& to) {
  if (to.trimmed().isEmpty() || from == to.trimmed()) return;
  send(PanelRequests::renameProfile(str(from), str(to.trimmed())), Expect::configure);
}

void PanelModel::deleteProfile(const QString& name) { send(PanelRequests::deleteProfile(str(name)), Expect::configure); }

void PanelModel::setDucking(bool on) {
  config_.ducking = on;
  send(PanelRequests::configureConfig(config_, {PanelRequests::ConfigField::ducking}), Expect::configure);
  emit configChanged();
}

void PanelModel::setDuckLevel(int percent, bool final) {
  if (!duckLevel_) {
    duckLevel_ = std::make_unique<SettledValue>(
        [this](double value) {
          config_.duckLevel = static_cast<std::int64_t>(value);
          send(PanelRequests::configureConfig(config_, {PanelRequests::ConfigField::duckLevel}), Expect::configure);
        },
        SettledValue::settleTime, this);
  }
  constexpr int fullVolume = 100;
  const int p = std::clamp(percent, 0, fullVolume);
  duckLevel_->change(p, final);
}

void PanelModel::setHearing(bool on) {
  config_.hearing = on;
  send(PanelRequests::configureConfig(config_, {PanelRequests::ConfigField::hearing}), Expect::configure);
  emit configChanged();
}

void PanelModel::setRemote(bool on) {
  config_.remote = on;
  send(PanelRequests::configureConfig(config_, {PanelRequests::ConfigField::remote}), Expect::configure);
  if (!on) forgetToken();
  emit configChanged();
}

void PanelModel::requestToken(bool renew) { send(ControlProtocol::tokenRequest(renew), Expect::token); }

void PanelModel::forgetToken() {
  if (token_.isEmpty()) return;
  token_.clear();
  emit tokenChanged();
}

void PanelModel::startMixer() {
  if (connected() || starting_) return;
  starting_ = true;
  emit startingChanged();
  launcher_.start();
}

}  // namespace quorel
