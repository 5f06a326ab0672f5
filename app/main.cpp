// WardletD: the companion app. `--data-dir <folder>` names the daemon's data
// directory (where its "api-token" is), e.g. `.run` for ./run.sh's daemon;
// `--background` starts with no window open.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QSettings>
#include <iostream>

#include "api/http.hpp"
#include "design/design_style.hpp"
#include "model/app_model.hpp"
#include "model/local_daemon.hpp"
#include "model/service_lifecycle.hpp"
#include "model/start_up.hpp"
#include "model/system_discovery.hpp"
#include "platform/clock.hpp"
#include "platform/command_runner.hpp"
#include "platform/keychain.hpp"
#include "shell/shell.hpp"
#include "shell/web_views_ready.hpp"

using wardlet::app::model::AppModel;
using wardlet::app::model::appLocalDaemon;

// Sets up the application, reads the options, builds the services and the model on them, then the
// window shell, and runs the event loop. The order of the locals matters: they are destroyed in
// reverse, so the shell and engine go before the model, and the model before the settings, clock
// and other services it was given by reference.
int main(int argc, char** argv) {
    // The Dashboard page's web view: before the application exists.
    wardlet::app::shell::prepareForWebViews();
    QApplication app(argc, argv);
    // Both names must be set before the QSettings below is made, as its default constructor finds
    // its store by them.
    QApplication::setOrganizationName(QStringLiteral("Wardlet"));
    QApplication::setApplicationName(QStringLiteral("WardletD"));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("The Wardlet companion app"));
    options.addHelpOption();
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("The daemon's data directory."),
                                     QStringLiteral("folder"));
    options.addOption(dataDir);
    const QCommandLineOption background(QStringLiteral("background"),
                                        QStringLiteral("Start with no window open."));
    options.addOption(background);
    // The service on this machine.
    const QCommandLineOption bundle(QStringLiteral("bundle"),
                                    QStringLiteral("The app bundle whose daemon is installed."),
                                    QStringLiteral("folder"));
    options.addOption(bundle);
    // Ends the program itself on --help or an unknown option, so nothing is stored in those cases.
    options.process(app);

    // A given folder is stored and so remains for later starts without the option. It is made
    // absolute first, because a relative one depends on the current directory: .run given in /work
    // is stored as /work/.run.
    QSettings settings;
    if (options.isSet(dataDir))
        settings.setValue(wardlet::app::model::kDataDirectoryKey,
                          QFileInfo(options.value(dataDir)).absoluteFilePath());

    wardlet::app::platform::SystemClock clock;
    wardlet::app::api::Http http(clock);
    wardlet::app::platform::SystemKeychain keychain;
    // Daemons announced on the network; browsing starts with the model.
    wardlet::app::model::SystemDiscovery discovery(clock);
    // Filled by position, so the entries must follow the order of the members of Deps.
    AppModel::Deps deps{settings, clock,
                        http,     keychain,
                        {},       wardlet::app::model::startUp,
                        nullptr,  [](AppModel& m) { return appLocalDaemon(m); },
                        nullptr,  &discovery.discovery()};

    // The service on this machine: no app-service registration and no
    // prompt here; scripts run as the user the app runs as.
    if (options.isSet(bundle))
        settings.setValue(wardlet::app::model::kBundlePathKey,
                          QFileInfo(options.value(bundle)).absoluteFilePath());
    wardlet::app::platform::NoAppServiceRegistry registry;
    wardlet::app::platform::RootShellRunner runner;
    // Without a root prefix the app still starts: the error is printed and makeLifecycle stays as
    // it was set above.
    auto root = wardlet::app::model::RootPrefix::of(wardlet::platform::SystemRoot());
    if (!root)
        std::cerr << root.error().message() << '\n';
    else
        deps.makeLifecycle = [&](AppModel& m) {
            using wardlet::app::model::ServiceLifecycle;
            // The factory refers to locals of main, which is sound because they outlive the model
            // it is handed to. It has to be in place before deps is moved into the model.
            return std::make_unique<ServiceLifecycle>(ServiceLifecycle::Deps{
                m, settings, registry, runner, *root,
                wardlet::app::model::bundlePathFrom(settings, QApplication::applicationDirPath()),
                QDir::tempPath(), QString::fromLatin1(wardlet::app::model::kInstalledDaemonAPI),
                [] {
                    // Queued, so that quitting waits for the event loop and the code calling this
                    // can finish first.
                    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
                }});
        };
    AppModel model(std::move(deps));

    // The design's controls draw everything themselves, on any platform theme.
    wardlet::app::design::useDesignStyle();
    QQmlEngine engine;
    wardlet::app::shell::Shell shell(engine, model);
    if (!options.isSet(background)) {
        // A failed window ends the program with exit code 1 before the model is started. With
        // --background no window is tried, so this exit cannot occur.
        if (auto opened = shell.openMainWindow(); !opened) {
            std::cerr << opened.error().message() << '\n';
            return 1;
        }
    }
    // The model is the connection's context object, so the handler is dropped when the model is
    // destroyed, although the application outlives it.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &model,
                     [&model](Qt::ApplicationState state) {
                         // Only the change to active is passed on; going inactive or hidden does
                         // nothing here.
                         if (state == Qt::ApplicationActive) model.becameActive();
                     });
    // Comes after the window and the connection above, so both are in place when the model begins
    // its work.
    model.start();
    return app.exec();
}
