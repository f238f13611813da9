#include "panel/equalizer_model.h"

#include <cmath>

#include "panel/eq_curve.h"

namespace quorel {

EqualizerModel::EqualizerModel(Send send, QObject* parent) : QObject(parent), send_(std::move(send)) {
  for (int band = 0; band < EQ::bandCount; ++band) {
    bands_[static_cast<std::size_t>(band)] = std::make_unique<SettledValue>(
        [this, band](double gain) {
          gains_[static_cast<std::size_t>(band)] = static_cast<float>(gain);
          preset_ = customPreset;
          send_(gains_, preset_);
        },
        SettledValue::settleTime, this);
  }
  update();
}

void EqualizerModel::load(const Gains& gains, const std::string& preset) {
  Gains next = gains;
  for (std::size_t band = 0; band < next.size(); ++band) {
    if (bands_[band]->isMoving() || bands_[band]->pending()) next[band] = gains_[band];
  }
  if (next == gains_ && preset == preset_) return;
  gains_ = next;
  preset_ = preset;
  update();
}

QVariantList EqualizerModel::gains() const {
  QVariantList out;
  for (float g : gains_) out.append(static_cast<double>(g));
  return out;
}

void EqualizerModel::update() {
  curve_.clear();
  for (const auto& p : EqCurve::points(gains_, curvePoints)) curve_.append(QPointF(p.frequency, p.gainDB));
  emit changed();
}

QStringList EqualizerModel::presets() {
  QStringList out;
  for (const auto& p : EQ::presets) out.append(QString::fromUtf8(p.name.data(), static_cast<qsizetype>(p.name.size())));
  return out;
}

QVariantList EqualizerModel::frequencies() {
  QVariantList out;
  for (float f : EQ::frequencies) out.append(static_cast<double>(f));
  return out;
}

void EqualizerModel::setBand(int band, double gainDB, bool final) {
  if (band < 0 || band >= EQ::bandCount || std::isnan(gainDB)) return;
  const float gain = EQ::clamped(static_cast<float>(gainDB));
  auto& settled = *bands_[static_cast<std::size_t>(band)];
  // The curve follows the hand at once; the request waits for the value to settle.
  gains_[static_cast<std::size_t>(band)] = gain;
  update();
  settled.change(gain, final);
}

void EqualizerModel::applyPreset(const QString& name) {
  const std::string n = name.toStdString();
  auto gains = EQ::preset(n);
  if (!gains) return;
  gains_ = *gains;
  preset_ = n;
  update();
  send_(gains_, preset_);
}

}  // namespace quorel
