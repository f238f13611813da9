// `EqualizerModel`: ten band gains and the preset last chosen, as the window edits them (an
// application's equaliser, or the system equaliser), with the response curve the core's filter
// designs give. A change is handed to `send` once per settled value (SettledValue per band).
//
//   EqualizerModel eq([&](const auto& gains, const std::string& preset) { … });
//   eq.load(EQ::flat, "Flat");
//   eq.applyPreset("Bass boost");     // send({6,5,4,2,0,…}, "Bass boost") at once
//   eq.setBand(0, 3, true);           // send({3,5,4,2,0,…}, "Custom")
//   eq.curve()                        // -> EqCurve::points of the gains, as QPointF(Hz, dB)
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QVariantList>

#include "core/audio/biquad.h"
#include "panel/settled_value.h"

namespace quorel {

class EqualizerModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList gains READ gains NOTIFY changed)
  Q_PROPERTY(QString preset READ preset NOTIFY changed)
  Q_PROPERTY(QVariantList curve READ curve NOTIFY changed)
  Q_PROPERTY(QStringList presets READ presets CONSTANT)
  Q_PROPERTY(QVariantList frequencies READ frequencies CONSTANT)
  Q_PROPERTY(double minimum READ minimum CONSTANT)
  Q_PROPERTY(double maximum READ maximum CONSTANT)
 public:
  using Gains = std::array<float, EQ::bandCount>;
  using Send = std::function<void(const Gains& gains, const std::string& preset)>;

  // The preset name written when bands were moved by hand.
  static constexpr const char* customPreset = "Custom";
  // Points of the drawn curve.
  static constexpr int curvePoints = 96;

  explicit EqualizerModel(Send send, QObject* parent = nullptr);

  // Shows stored values (from the configuration); bands being dragged keep what the user holds.
  void load(const Gains& gains, const std::string& preset);

  [[nodiscard]] QVariantList gains() const;
  [[nodiscard]] QString preset() const { return QString::fromStdString(preset_); }
  // Computed once per change of the gains: a view may read it again for every point it draws.
  [[nodiscard]] QVariantList curve() const { return curve_; }
  [[nodiscard]] static QStringList presets();
  [[nodiscard]] static QVariantList frequencies();
  [[nodiscard]] static double minimum() { return EQ::range.lowerBound; }
  [[nodiscard]] static double maximum() { return EQ::range.upperBound; }
  [[nodiscard]] const Gains& values() const { return gains_; }

  // A band (0 … 9) moved to `gainDB` (clamped to ±12); `final` when let go or set by a key.
  // A band outside 0 … 9 changes nothing.
  Q_INVOKABLE void setBand(int band, double gainDB, bool final);
  // A preset by name; an unknown name changes nothing.
  Q_INVOKABLE void applyPreset(const QString& name);

 signals:
  void changed();

 private:
  // The curve of the current gains, then changed().
  void update();

  Send send_;
  Gains gains_ = EQ::flat;
  std::string preset_ = "Flat";
  QVariantList curve_;
  std::array<std::unique_ptr<SettledValue>, EQ::bandCount> bands_;
};

}  // namespace quorel
