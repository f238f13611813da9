// `AppSettingsModel`: the sound settings of the one application whose page is open: equaliser
// (with its curve), balance, mono, automatic level and spike guard, and a reset to neutral. It
// shows the configuration's values and sends each change as {"configure":{"app":…}} through
// `send`, one request per settled value.
//
//   AppSettingsModel m([&](const std::string& line) { connection.send(line); });
//   m.open("org.example.Radio", "Radio", config.settings("org.example.Radio"));
//   m.setMono(true);   // {"configure":{"app":"org.example.Radio","settings":{"mono":true}}}
//   m.reset();         // {"configure":{"app":"org.example.Radio","reset":true}}
#pragma once

#include <functional>
#include <string>

#include <QObject>
#include <QString>

#include "core/config/app_settings.h"
#include "panel/equalizer_model.h"
#include "panel/requests.h"
#include "panel/settled_value.h"

namespace quorel {

class AppSettingsModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString key READ key NOTIFY opened)
  Q_PROPERTY(QString name READ name NOTIFY opened)
  Q_PROPERTY(EqualizerModel* eq READ eq CONSTANT)
  Q_PROPERTY(double balance READ balance NOTIFY changed)
  Q_PROPERTY(bool mono READ mono NOTIFY changed)
  Q_PROPERTY(bool autoLevel READ autoLevel NOTIFY changed)
  Q_PROPERTY(bool spikeGuard READ spikeGuard NOTIFY changed)
 public:
  using Send = std::function<void(const std::string& line)>;

  explicit AppSettingsModel(Send send, QObject* parent = nullptr);

  // Shows an application's settings (a page opened, or a new configuration read). Settings of
  // another key than the open one replace it; of the same key, values being dragged stay.
  void open(const std::string& key, const std::string& name, const AppSettings& settings);

  [[nodiscard]] QString key() const { return QString::fromStdString(key_); }
  [[nodiscard]] QString name() const { return QString::fromStdString(name_); }
  [[nodiscard]] EqualizerModel* eq() { return &eq_; }
  [[nodiscard]] double balance() const { return settings_.balance; }
  [[nodiscard]] bool mono() const { return settings_.mono; }
  [[nodiscard]] bool autoLevel() const { return settings_.autoLevel; }
  [[nodiscard]] bool spikeGuard() const { return settings_.spikeGuard; }

  // −1 (left) … +1 (right), clamped; `final` when let go or set by a key.
  Q_INVOKABLE void setBalance(double balance, bool final);
  Q_INVOKABLE void setMono(bool on);
  Q_INVOKABLE void setAutoLevel(bool on);
  Q_INVOKABLE void setSpikeGuard(bool on);
  // Every setting back to neutral (the mixer keeps the volume, mute and output).
  Q_INVOKABLE void reset();

 signals:
  void opened();
  void changed();

 private:
  void sendFields(std::initializer_list<PanelRequests::AppField> fields);

  Send send_;
  std::string key_;
  std::string name_;
  AppSettings settings_;
  EqualizerModel eq_;
  SettledValue balanceSettled_;
};

}  // namespace quorel
