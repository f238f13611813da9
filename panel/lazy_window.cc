/*
 * Compiles the QML at construction and creates the window on the first get(), keeping it for later
 * calls.
 */
#include "panel/lazy_window.h"

namespace quorel {

LazyWindow::LazyWindow(QQmlEngine& engine, const QUrl& url, QObject* parent)
    : QObject(parent), component_(&engine, url, QQmlComponent::PreferSynchronous) {}

LazyWindow::~LazyWindow() = default;

QQuickWindow* LazyWindow::get() {
  if (window_) return window_.get();
  QObject* made = component_.create();
  window_.reset(qobject_cast<QQuickWindow*>(made));
  // Null both when creation failed and when the root is no window; only then is `made` unowned.
  if (!window_) {
    delete made;
    qFatal("%s: not a window (%s)", qPrintable(component_.url().toString()), qPrintable(component_.errorString()));
  }
  emit created(window_.get());
  return window_.get();
}

}  // namespace quorel
