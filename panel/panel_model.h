// `PanelModel`: everything the window and the tray icon show and do, over one MixerConnection.
// It reads the mixer's pushes (status, levels, answers) into its models, settings included (each
// application's sound, device rules, switches, the system equaliser, the quiet-hours window: the
// panel never reads the mixer's files), and turns the controls into requests: link commands for
// volumes, mutes, outputs, the sleep timer, quiet hours and profiles; {"configure":…} for settings.
//
//   FakeConnection c;  PanelModel m(c);
//   c.push(R"({"ok":true,"status":{…Radio at 80…}})");
//   m.apps()->data(m.apps()->index(0), AppListModel::VolumeRole)   // -> 80
//   m.setVolume("org.example.Radio", 55, true);   // sends {"link":"volume?app=org.example.Radio&value=55"}
//   m.sleep(30);                                  // sends {"link":"sleep?minutes=30"}
//
// Settings changed here show at once; the mixer's next status confirms or corrects them. Volumes
// and mutes show when the mixer pushes its new status.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include "core/commands/link_command.h"
#include "core/config/config.h"
#include "mixer/status.h"
#include "panel/app_list_model.h"
#include "panel/app_settings_model.h"
#include "panel/connection.h"
#include "panel/equalizer_model.h"
#include "panel/mixer_launcher.h"
#include "panel/output_list_model.h"
#include "panel/requests.h"
#include "panel/settled_value.h"

namespace quorel {

class PanelModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
  Q_PROPERTY(bool everConnected READ everConnected NOTIFY connectedChanged)
  Q_PROPERTY(bool starting READ starting NOTIFY startingChanged)
  Q_PROPERTY(AppListModel* apps READ apps CONSTANT)
  Q_PROPERTY(OutputListModel* outputs READ outputs CONSTANT)
  Q_PROPERTY(AppSettingsModel* settings READ settings CONSTANT)
  Q_PROPERTY(EqualizerModel* systemEq READ systemEq CONSTANT)
  Q_PROPERTY(QString front READ front NOTIFY statusChanged)
  // [{text, value}]: "Default output" (value "") and then every output (value: its node name).
  Q_PROPERTY(QVariantList outputChoices READ outputChoices NOTIFY statusChanged)
  // {node, description, volume (-1 unknown), muted} of the default output; node "" without one.
  Q_PROPERTY(QVariantMap defaultOutput READ defaultOutput NOTIFY statusChanged)
  Q_PROPERTY(bool soundServer READ soundServer NOTIFY statusChanged)
  Q_PROPERTY(bool allMuted READ allMuted NOTIFY statusChanged)
  Q_PROPERTY(int sleepMinutesLeft READ sleepMinutesLeft NOTIFY statusChanged)
  Q_PROPERTY(bool quietActive READ quietActive NOTIFY statusChanged)
  Q_PROPERTY(QString quietMode READ quietMode NOTIFY statusChanged)
  Q_PROPERTY(QString quietSchedule READ quietSchedule NOTIFY statusChanged)
  Q_PROPERTY(QStringList profiles READ profiles NOTIFY statusChanged)
  Q_PROPERTY(QString activeProfile READ activeProfile NOTIFY statusChanged)
  Q_PROPERTY(QString remoteUrl READ remoteUrl NOTIFY statusChanged)
  Q_PROPERTY(QString configProblem READ configProblem NOTIFY statusChanged)
  Q_PROPERTY(bool ducking READ ducking NOTIFY configChanged)
  Q_PROPERTY(int duckLevel READ duckLevel NOTIFY configChanged)
  Q_PROPERTY(bool hearing READ hearing NOTIFY configChanged)
  Q_PROPERTY(bool remote READ remote NOTIFY configChanged)
  Q_PROPERTY(bool quietEnabled READ quietEnabled NOTIFY configChanged)
  Q_PROPERTY(int quietStart READ quietStart NOTIFY configChanged)
  Q_PROPERTY(int quietEnd READ quietEnd NOTIFY configChanged)
  Q_PROPERTY(int quietCap READ quietCap NOTIFY configChanged)
  Q_PROPERTY(int keyStep READ keyStep NOTIFY configChanged)
  Q_PROPERTY(QString token READ token NOTIFY tokenChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
 public:
  // Volume slider steps: Page Up/Down move by this much.
  static constexpr int pageStep = 10;
  static constexpr int angleDeltaPerNotch = 120;  // a wheel's notch, in Qt's eighths of a degree

  explicit PanelModel(MixerConnection& connection, QObject* parent = nullptr);

  // The configuration as the status shows it: `base` with the settings the status carries (each
  // listed application's sound, volume, mute and output, the outputs' rules, the switches, the
  // system equaliser, the quiet-hours window) put in. Parts an older mixer leaves out stay as in
  // `base`. Pure.
  [[nodiscard]] static Config settingsOf(const MixerStatus& status, Config base);

  [[nodiscard]] bool connected() const { return connection_.isConnected() && status_.has_value(); }
  [[nodiscard]] bool everConnected() const { return everConnected_; }
  [[nodiscard]] bool starting() const { return starting_; }
  [[nodiscard]] AppListModel* apps() { return &apps_; }
  [[nodiscard]] OutputListModel* outputs() { return &outputs_; }
  [[nodiscard]] AppSettingsModel* settings() { return &settings_; }
  [[nodiscard]] EqualizerModel* systemEq() { return &systemEq_; }
  [[nodiscard]] QString front() const;
  [[nodiscard]] QVariantList outputChoices() const;
  [[nodiscard]] QVariantMap defaultOutput() const;
  [[nodiscard]] bool soundServer() const { return status_ && status_->connected; }
  [[nodiscard]] bool allMuted() const;
  [[nodiscard]] int sleepMinutesLeft() const;  // -1 without a sleep timer
  [[nodiscard]] bool quietActive() const { return status_ && status_->quiet.active; }
  [[nodiscard]] QString quietMode() const;     // "on", "off" (forced) or "schedule"
  [[nodiscard]] QString quietSchedule() const;
  [[nodiscard]] QStringList profiles() const;
  [[nodiscard]] QString activeProfile() const;
  [[nodiscard]] QString remoteUrl() const;
  [[nodiscard]] QString configProblem() const;
  [[nodiscard]] bool ducking() const { return config_.ducking; }
  [[nodiscard]] int duckLevel() const { return static_cast<int>(config_.duckLevel); }
  [[nodiscard]] bool hearing() const { return config_.hearing; }
  [[nodiscard]] bool remote() const { return config_.remote; }
  [[nodiscard]] bool quietEnabled() const { return config_.quiet.enabled; }
  [[nodiscard]] int quietStart() const { return static_cast<int>(config_.quiet.start); }
  [[nodiscard]] int quietEnd() const { return static_cast<int>(config_.quiet.end); }
  [[nodiscard]] int quietCap() const { return static_cast<int>(config_.quiet.cap); }
  [[nodiscard]] int keyStep() const { return static_cast<int>(config_.keyStep); }
  [[nodiscard]] QString token() const { return token_; }
  [[nodiscard]] QString notice() const { return notice_; }
  [[nodiscard]] const Config& config() const { return config_; }
  [[nodiscard]] const std::optional<MixerStatus>& status() const { return status_; }

  // ---- Applications ----
  // 0 … 200; `final` when the slider is let go or set by a key (see SettledValue).
  Q_INVOKABLE void setVolume(const QString& key, int volume, bool final);
  Q_INVOKABLE void setMuted(const QString& key, bool muted);
  // An output's node name, or "" for the default.
  Q_INVOKABLE void setOutput(const QString& key, const QString& node);
  // Opens the sound settings of an application in `settings`.
  Q_INVOKABLE void openSettings(const QString& key);
  // The front application's volume by `notches` times the mixer's key step.
  Q_INVOKABLE void stepFrontVolume(int notches);
  // Mutes every application, or unmutes them all when all are muted.
  Q_INVOKABLE void toggleMuteAll();

  // ---- Outputs ----
  Q_INVOKABLE void setDefaultOutput(const QString& node);
  Q_INVOKABLE void setOutputVolume(const QString& node, int volume, bool final);
  Q_INVOKABLE void setOutputMuted(const QString& node, bool muted);
  // "auto" (the model guessed from its name), "none", or a model of the built-in table.
  Q_INVOKABLE void setHeadphone(const QString& node, const QString& model);
  // A volume ceiling in percent on that output, or -1 for none.
  Q_INVOKABLE void setCeiling(const QString& node, int percent);
  // A profile to switch to when the output becomes the default, or "" for none.
  Q_INVOKABLE void setRuleProfile(const QString& node, const QString& profile);
  // The built-in headphone models whose names contain `filter` (any case), in table order.
  Q_INVOKABLE QStringList headphoneModels(const QString& filter) const;
  // Asks the mixer to keep the correction in parametric text `text` under `name` and, with a node
  // (else ""), to make it that output's; the answer arrives as `correctionAnswered`.
  Q_INVOKABLE void importCorrection(const QString& node, const QString& name, const QString& text);
  // Asks the mixer to delete an imported correction; the answer arrives as `correctionAnswered`.
  Q_INVOKABLE void removeCorrection(const QString& name);
  // A parametric text file the user chose (a local file URL): {"text", "name" (the file's stem)},
  // or {"error"} naming the file and why it cannot be used (larger than
  // Configure::CorrectionChange::maxTextBytes, not a regular file, unreadable).
  Q_INVOKABLE QVariantMap readCorrectionFile(const QUrl& file) const;

  // ---- Timers, profiles, switches ----
  // Minutes 1 … 1440 start the sleep timer; 0 cancels it.
  Q_INVOKABLE void sleep(int minutes);
  // "on", "off" or "schedule".
  Q_INVOKABLE void setQuietMode(const QString& mode);
  Q_INVOKABLE void setQuietHours(bool enabled, int start, int end, int cap);
  Q_INVOKABLE void applyProfile(const QString& name);
  Q_INVOKABLE void saveProfile(const QString& name);
  Q_INVOKABLE void renameProfile(const QString& from, const QString& to);
  Q_INVOKABLE void deleteProfile(const QString& name);
  Q_INVOKABLE void setDucking(bool on);
  Q_INVOKABLE void setDuckLevel(int percent, bool final);
  Q_INVOKABLE void setHearing(bool on);
  Q_INVOKABLE void setRemote(bool on);
  // Asks for the remote interface's token ("show") or a new one; it arrives in `token`.
  Q_INVOKABLE void requestToken(bool renew);
  Q_INVOKABLE void forgetToken();

  // ---- The panel itself ----
  // Starts the mixer (MixerLauncher); the connection follows when it runs.
  Q_INVOKABLE void startMixer();
  // Whether the mixer should push levels (the window shown).
  Q_INVOKABLE void setLevelsWanted(bool on);
  Q_INVOKABLE void clearNotice();

 signals:
  void connectedChanged();
  void startingChanged();
  void statusChanged();
  void configChanged();
  void tokenChanged();
  void noticeChanged();
  // The mixer's answer to importCorrection or removeCorrection: what it did, or why not.
  void correctionAnswered(bool ok, const QString& message);

 private:
  enum class Expect { subscription, link, configure, token, output, correction };
  void send(const std::string& line, Expect expect);
  void sendLink(const LinkCommand& command);
  void receive(const std::string& line);
  void applyStatus(MixerStatus status);
  void refreshFromConfig();
  void setNotice(const QString& text);
  void changeRule(const QString& node, const std::function<void(DeviceRule&)>& edit);
  SettledValue& settled(std::map<QString, std::unique_ptr<SettledValue>>& map, const QString& key,
                        std::function<void(double)> send);

  MixerConnection& connection_;
  AppListModel apps_;
  OutputListModel outputs_;
  AppSettingsModel settings_;
  EqualizerModel systemEq_;
  MixerLauncher launcher_;
  std::optional<MixerStatus> status_;
  Config config_;
  std::deque<Expect> expected_;
  std::map<QString, std::unique_ptr<SettledValue>> volumes_;
  std::map<QString, std::unique_ptr<SettledValue>> outputVolumes_;
  std::unique_ptr<SettledValue> duckLevel_;
  QString token_;
  QString notice_;
  bool everConnected_ = false;
  bool starting_ = false;
};

}  // namespace quorel
