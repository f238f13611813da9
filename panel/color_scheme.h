// `ColorScheme`: whether the desktop asks for dark or light, for the window's palette. Read from
// the XDG settings portal (`org.freedesktop.appearance` `color-scheme`: 1 dark, 2 light, 0 no
// preference) over the session bus and followed as it changes; without a portal or a preference,
// the application palette's window colour decides (dark when its lightness is below half).
//
//   ColorScheme s;          // on a desktop set to dark
//   s.dark()                // -> true
//   ColorScheme forced(ColorScheme::Forced::light);
//   forced.dark()           // -> false, whatever the desktop says
#pragma once

#include <QObject>
#include <optional>

#include <QDBusVariant>
#include <QVariant>

namespace quorel {

class ColorScheme final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
 public:
  enum class Forced { no, light, dark };
  // The portal's values of color-scheme.
  static constexpr unsigned preferDark = 1;
  static constexpr unsigned preferLight = 2;

  explicit ColorScheme(Forced forced = Forced::no, QObject* parent = nullptr);

  [[nodiscard]] bool dark() const { return dark_; }
  // The scheme a portal value gives: dark, light, or nothing for "no preference" and anything else.
  [[nodiscard]] static std::optional<bool> darkFromPortal(const QVariant& value);

 signals:
  void darkChanged();

 private slots:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void set(bool dark);
  [[nodiscard]] static bool paletteIsDark();
  bool dark_ = false;
};

}  // namespace quorel
