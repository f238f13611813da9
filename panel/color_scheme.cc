#include "panel/color_scheme.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QPalette>

namespace quorel {

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

// The portal wraps the value in one or two variants, depending on its version.
QVariant unwrap(QVariant v) {
  while (v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>()) {
    v = v.value<QDBusVariant>().variant();
  }
  if (v.metaType() == QMetaType::fromType<QDBusArgument>()) {
    QDBusVariant inner;
    v.value<QDBusArgument>() >> inner;
    v = inner.variant();
  }
  return v;
}

}  // namespace

ColorScheme::ColorScheme(Forced forced, QObject* parent) : QObject(parent) {
  if (forced != Forced::no) {
    dark_ = forced == Forced::dark;
    return;
  }
  dark_ = paletteIsDark();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                                     QString::fromLatin1(settingsInterface), QStringLiteral("Read"));
  read << QString::fromLatin1(appearance) << QString::fromLatin1(colorSchemeKey);
  constexpr int portalTimeoutMs = 500;  // a portal that does not answer quickly is as good as none
  const QDBusMessage reply = bus.call(read, QDBus::Block, portalTimeoutMs);
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    if (auto d = darkFromPortal(reply.arguments().first())) dark_ = *d;
  }
  bus.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath), QString::fromLatin1(settingsInterface),
              QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QString, QString, QDBusVariant)));
}

std::optional<bool> ColorScheme::darkFromPortal(const QVariant& value) {
  const QVariant v = unwrap(value);
  bool ok = false;
  const unsigned scheme = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == preferDark) return true;
  if (scheme == preferLight) return false;
  return std::nullopt;
}

void ColorScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != QString::fromLatin1(appearance) || key != QString::fromLatin1(colorSchemeKey)) return;
  set(darkFromPortal(value.variant()).value_or(paletteIsDark()));
}

void ColorScheme::set(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  emit darkChanged();
}

bool ColorScheme::paletteIsDark() {
  constexpr int half = 128;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < half;
}

}  // namespace quorel
