// quorel-panel: the mixer's window and tray icon. See README "The panel".
//
//   quorel-panel                 # the window, and the tray icon where the desktop has a tray
//   quorel-panel --hidden        # only the tray icon (the autostart entry), the window on a click
//   quorel-panel --dark --screenshot window.png [--flyout]   # draws once the mixer answered, saves, exits
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include "mixer/paths.h"
#include "panel/color_scheme.h"
#include "panel/connection.h"
#include "panel/lazy_window.h"
#include "panel/panel_model.h"
#include "panel/single_instance.h"
#include "panel/test_driver.h"
#include "panel/theme_icons.h"
#include "panel/tray_icon.h"
#include "panel/tray_model.h"

using namespace quorel;

namespace {

constexpr const char* qmlRoot = "qrc:/qt/qml/Quorel/Panel/qml/";

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quorel-panel"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quorel"));
  QApplication::setApplicationVersion(QStringLiteral(QUOREL_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("quorel-panel"));
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt Quick draws with its software renderer unless the environment names another
  // (QT_QUICK_BACKEND=rhi: the GPU through OpenGL or Vulkan; see README "The panel").
  const bool backendAsked = !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE") ||
                            !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
  if (!backendAsked) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

  QCommandLineParser options;
  options.setApplicationDescription(QStringLiteral("Quorel's window and tray icon: every application's volume, its sound settings, outputs and timers."));
  options.addHelpOption();
  options.addVersionOption();
  QCommandLineOption hidden(QStringLiteral("hidden"), QStringLiteral("Start with the window hidden (tray icon only, where there is a tray)."));
  QCommandLineOption light(QStringLiteral("light"), QStringLiteral("Light colours, whatever the desktop asks."));
  QCommandLineOption dark(QStringLiteral("dark"), QStringLiteral("Dark colours, whatever the desktop asks."));
  QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save a picture of the window once it shows the mixer (or its absence), then exit."), QStringLiteral("file"));
  QCommandLineOption flyout(QStringLiteral("flyout"), QStringLiteral("With --screenshot: the tray's flyout instead of the window."));
  QCommandLineOption size(QStringLiteral("size"), QStringLiteral("The window's size, e.g. 1280x720."), QStringLiteral("WxH"));
  QCommandLineOption tab(QStringLiteral("tab"), QStringLiteral("The tab shown first: 0 applications, 1 outputs, 2 timers and profiles, 3 more."), QStringLiteral("n"));
  QCommandLineOption settingsFor(QStringLiteral("settings"), QStringLiteral("Open the sound settings of this application once it is listed."), QStringLiteral("key"));
  options.addOptions({hidden, light, dark, screenshot, flyout, size, tab, settingsFor});
  options.process(app);

  auto paths = MixerPaths::fromEnvironment();
  if (!paths) {
    std::fprintf(stderr, "quorel-panel: %s\n", paths.error().c_str());
    return 1;
  }

  // One panel per session: a second launch shows the first one's window and ends. Pictures for
  // tests and documentation are taken by a panel of their own.
  SingleInstance guard(QString::fromStdString((paths->socket().parent_path() / "panel").string()));
  if (!options.isSet(screenshot)) {
    const bool hiddenStart = options.isSet(hidden);
    if (!guard.claim(hiddenStart ? SingleInstance::Ask::nothing : SingleInstance::Ask::show)) {
      if (guard.error().isEmpty()) {
        if (!hiddenStart) std::fprintf(stderr, "quorel-panel: a panel runs already; its window is shown\n");
        return 0;
      }
      std::fprintf(stderr, "quorel-panel: %s; a second panel will not find this one\n", qPrintable(guard.error()));
    }
  }

  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
  auto themeIcon = [] {
    return QIcon::fromTheme(QStringLiteral("quorel-panel"), QIcon(QStringLiteral(":/qt/qml/Quorel/Panel/quorel-panel.svg")));
  };
  // Searching the icon theme takes a few milliseconds of the launch: done now only for a tray icon,
  // which needs it to show; else once the window has drawn its first frame (the desktop shows the
  // window without its icon for that long).
  const bool trayAhead = !options.isSet(screenshot) && TrayIcon::available();
  const QIcon appIcon = trayAhead ? themeIcon() : QIcon();
  if (trayAhead) QApplication::setWindowIcon(appIcon);

  SocketConnection connection(paths->socket());
  PanelModel panel(connection);
  TrayModel tray(panel);
  ColorScheme scheme(options.isSet(dark) ? ColorScheme::Forced::dark
                     : options.isSet(light) ? ColorScheme::Forced::light
                                            : ColorScheme::Forced::no);
  ThemeIcons icons;
  qmlRegisterSingletonInstance("Quorel.Backend", 1, 0, "Mixer", &panel);
  qmlRegisterSingletonInstance("Quorel.Backend", 1, 0, "Scheme", &scheme);
  qmlRegisterSingletonInstance("Quorel.Backend", 1, 0, "ThemeIcons", &icons);
  qmlRegisterSingletonInstance("Quorel.Backend", 1, 0, "Tray", &tray);
  qmlRegisterUncreatableType<AppListModel>("Quorel.Backend", 1, 0, "AppListModel", QStringLiteral("from Mixer"));
  qmlRegisterUncreatableType<OutputListModel>("Quorel.Backend", 1, 0, "OutputListModel", QStringLiteral("from Mixer"));
  qmlRegisterUncreatableType<AppSettingsModel>("Quorel.Backend", 1, 0, "AppSettingsModel", QStringLiteral("from Mixer"));
  qmlRegisterUncreatableType<EqualizerModel>("Quorel.Backend", 1, 0, "EqualizerModel", QStringLiteral("from Mixer"));

  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.addImageProvider(QStringLiteral("themeicon"), new ThemeIconProvider);
  const bool wantFlyout = options.isSet(screenshot) && options.isSet(flyout);
  constexpr int tabCount = 4;
  engine.setInitialProperties({{QStringLiteral("startTab"), std::clamp(options.value(tab).toInt(), 0, tabCount - 1)},
                               {QStringLiteral("settingsFor"), options.value(settingsFor)}});
  engine.load(QUrl(QString::fromLatin1(qmlRoot) + QStringLiteral("Main.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (!window) return 1;
  if (options.isSet(size)) {
    const QStringList wh = options.value(size).split(u'x');
    bool okW = false, okH = false;
    const int w = wh.size() == 2 ? wh[0].toInt(&okW) : 0;
    const int h = wh.size() == 2 ? wh[1].toInt(&okH) : 0;
    if (!okW || !okH || w <= 0 || h <= 0) {
      std::fprintf(stderr, "quorel-panel: --size: expected WIDTHxHEIGHT, e.g. 1280x720\n");
      return 2;
    }
    window->resize(w, h);
  }

  if (!trayAhead) {
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [once, themeIcon, window] {
          QObject::disconnect(*once);
          QTimer::singleShot(0, window, [themeIcon] { QApplication::setWindowIcon(themeIcon()); });
        },
        Qt::QueuedConnection);
  }

  // The tray's flyout is made the first time it opens.
  LazyWindow flyoutWindow(engine, QUrl(QString::fromLatin1(qmlRoot) + QStringLiteral("Flyout.qml")));
  if (!flyoutWindow.ready()) {
    std::fprintf(stderr, "quorel-panel: %s\n", qPrintable(flyoutWindow.errorString()));
    return 1;
  }

  // Levels only while something shows them.
  auto followLevels = [&] { panel.setLevelsWanted(window->isVisible() || flyoutWindow.isVisible()); };
  // Each connection lives as long as the other window, which the lambda reads too.
  QObject::connect(window, &QWindow::visibleChanged, &flyoutWindow, followLevels);
  QObject::connect(&flyoutWindow, &LazyWindow::created, window, [&](QQuickWindow* made) {
    QObject::connect(made, &QWindow::visibleChanged, window, followLevels);
    QObject::connect(made, SIGNAL(openWindowRequested()), window, SLOT(show()));
  });

  auto showWindow = [window] {
    window->show();
    window->raise();
    window->requestActivate();
  };
  QObject::connect(&tray, &TrayModel::openRequested, window, showWindow);
  QObject::connect(&guard, &SingleInstance::showRequested, window, showWindow);
  QObject::connect(&tray, &TrayModel::quitRequested, &app, &QApplication::quit);

  // End-to-end tests act through the model as the window's controls do (see test_driver.h).
  std::unique_ptr<TestDriver> driver;
  if (TestDriver::wanted()) driver = std::make_unique<TestDriver>(panel, connection, *window);

  // The icon in the desktop's tray: a StatusNotifierItem of our own, else Qt's XEmbed icon.
  std::unique_ptr<TrayIcon> trayIcon;
  if (!options.isSet(screenshot)) trayIcon = TrayIcon::create(tray, appIcon, *window, flyoutWindow);
  // Without a tray, closing the window ends the panel.
  if (!trayIcon) QApplication::setQuitOnLastWindowClosed(true);

  if (options.isSet(screenshot)) {
    // Drawn once the mixer answered, or once the first attempt found none; then saved.
    QQuickWindow* target = wantFlyout ? flyoutWindow.get() : window;
    target->show();
    const QString file = options.value(screenshot);
    auto taken = std::make_shared<bool>(false);
    auto grab = [target, file, taken] {
      if (*taken) return;
      *taken = true;
      QTimer::singleShot(std::chrono::milliseconds(400), target, [target, file] {
        const bool saved = target->grabWindow().save(file);
        if (!saved) std::fprintf(stderr, "quorel-panel: could not save %s\n", qPrintable(file));
        QCoreApplication::exit(saved ? 0 : 1);
      });
    };
    if (panel.connected()) {
      grab();
    } else {
      QObject::connect(&panel, &PanelModel::connectedChanged, target, [&panel, grab] {
        if (panel.connected()) grab();
      });
      QTimer::singleShot(std::chrono::milliseconds(1500), target, [&panel, grab] {
        if (!panel.connected()) grab();
      });
    }
  } else if (!options.isSet(hidden) || !trayIcon) {
    showWindow();
  }
  return app.exec();
}
