// `LazyWindow`: a window described in QML that is compiled at start-up but made only when first
// used, so a window that may never show (the tray's flyout) costs the launch nothing but its
// compiled file.
//
//   LazyWindow flyout(engine, QUrl(u"qrc:/qt/qml/Quorel/Panel/qml/Flyout.qml"_s));
//   if (!flyout.ready()) fail(flyout.errorString());     // the file did not load
//   QObject::connect(&flyout, &LazyWindow::created, [](QQuickWindow* w) { /* connect to w */ });
//   flyout.isVisible();    // false, and nothing made
//   flyout->show();        // makes the window (created(w) once), then shows it
#pragma once

#include <memory>

#include <QObject>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QString>
#include <QUrl>

namespace quorel {

class LazyWindow final : public QObject {
  Q_OBJECT
 public:
  // Loads the file at once (synchronously); the window itself waits for get().
  LazyWindow(QQmlEngine& engine, const QUrl& url, QObject* parent = nullptr);
  ~LazyWindow() override;

  // Whether the file loaded and can make the window; errorString() says why not.
  [[nodiscard]] bool ready() const { return component_.isReady(); }
  [[nodiscard]] QString errorString() const { return component_.errorString(); }

  // The window, made on the first call (ready() must hold; a file whose root is no window
  // ends the program with the reason: a fault of the program's own QML, not of its input).
  [[nodiscard]] QQuickWindow* get();
  [[nodiscard]] QQuickWindow* operator->() { return get(); }
  // Whether the window was made and shows; makes nothing.
  [[nodiscard]] bool isVisible() const { return window_ && window_->isVisible(); }

 signals:
  // Once, right after the window was made and before get() returns it.
  void created(QQuickWindow* window);

 private:
  QQmlComponent component_;
  std::unique_ptr<QQuickWindow> window_;
};

}  // namespace quorel
