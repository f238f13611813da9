/*
 * Holds a local copy of one application's settings, changes it first so the page responds at once,
 * and then builds requests from that copy. Switches send immediately, while balance passes through
 * `balanceSettled_` and the equaliser through its own model, whose callbacks write back before
 * sending. `open` must give a key before anything is sent.
 */
#include "panel/app_settings_model.h"

#include <algorithm>
#include <cmath>

namespace quorel {

using PanelRequests::AppField;

AppSettingsModel::AppSettingsModel(Send send, QObject* parent)
    : QObject(parent),
      send_(std::move(send)),
      eq_(
          [this](const EqualizerModel::Gains& gains, const std::string& preset) {
            settings_.eq = gains;
            settings_.eqPreset = preset;
            sendFields({AppField::eq, AppField::eqPreset});
          },
          this),
      balanceSettled_(
          [this](double balance) {
            settings_.balance = static_cast<float>(balance);
            sendFields({AppField::balance});
          },
          SettledValue::settleTime, this) {}

void AppSettingsModel::open(const std::string& key, const std::string& name, const AppSettings& settings) {
  const bool other = key != key_;
  AppSettings next = settings;
  // A configuration read during a drag still has the old balance and would pull the slider back;
  // another application's page takes its own value.
  if (!other && (balanceSettled_.isMoving() || balanceSettled_.pending())) next.balance = settings_.balance;
  key_ = key;
  name_ = name;
  settings_ = next;
  eq_.load(settings.eq, settings.eqPreset);
  if (other) emit opened();
  emit changed();
}

void AppSettingsModel::sendFields(std::initializer_list<AppField> fields) {
  // No page is open, so there is no application to address.
  if (key_.empty()) return;
  send_(PanelRequests::configureApp(key_, settings_, fields));
}

void AppSettingsModel::setBalance(double balance, bool final) {
  // `std::clamp` would let NaN through, as its comparisons with NaN are all false.
  if (std::isnan(balance)) return;
  const double b = std::clamp(balance, -1.0, 1.0);
  settings_.balance = static_cast<float>(b);
  emit changed();
  balanceSettled_.change(b, final);
}

void AppSettingsModel::setMono(bool on) {
  // Stored before `sendFields`, which takes the value from `settings_`.
  settings_.mono = on;
  emit changed();
  sendFields({AppField::mono});
}

void AppSettingsModel::setAutoLevel(bool on) {
  settings_.autoLevel = on;
  emit changed();
  sendFields({AppField::autoLevel});
}

void AppSettingsModel::setSpikeGuard(bool on) {
  settings_.spikeGuard = on;
  emit changed();
  sendFields({AppField::spikeGuard});
}

void AppSettingsModel::reset() {
  if (key_.empty()) return;
  // Starts from the defaults and carries over volume, mute and output, so the copy matches what
  // the mixer keeps.
  AppSettings neutral;
  neutral.volume = settings_.volume;
  neutral.muted = settings_.muted;
  neutral.outputUID = settings_.outputUID;
  settings_ = neutral;
  eq_.load(neutral.eq, neutral.eqPreset);
  emit changed();
  send_(PanelRequests::resetApp(key_));
}

}  // namespace quorel
