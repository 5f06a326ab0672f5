#pragma once

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>

#include "model/app_model.hpp"
#include "model/local_daemon.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"

namespace wardlet::app::model {

// A model with its own local steps on virtual time, the daemon's data
// directory in a temporary folder holding "api-token" ("local-token"), and
// the routing and merge hooks recorded. The installed daemon's address is
// the test's to choose (a peer, or nothing listening).
struct LocalFixture {
    struct NetworkCall {
        std::optional<bool> pf, sysdns;
        std::optional<QString> remoteDNS;
        bool operator==(const NetworkCall&) const = default;
    };
    struct AbsorbCall {
        QList<api::FoundServer> servers;
        bool updateLocal = false;
    };

    QTemporaryDir dir;
    platform::FakeClock clock;
    // A request's 4 s limit on virtual time.
    api::Http http{clock, {.idle = std::chrono::minutes(1), .deadline = std::chrono::seconds(4)}};
    platform::FakeKeychain keychain;
    std::unique_ptr<QSettings> settings;
    QString installed;
    LocalDaemon* steps = nullptr;
    QList<NetworkCall> networkCalls;
    QList<AbsorbCall> absorbCalls;
    // What a network change does on the daemon (the test's peer) before the
    // pf state is read again.
    std::function<void(const NetworkCall&)> onNetworkChange;

    LocalFixture() {
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->setValue(kDataDirectoryKey, dir.path());
        settings->setValue(kProbePortsKey, QString());
        writeFile("api-token", "local-token\n");
    }

    void writeFile(const char* name, const QByteArray& text) {
        std::ofstream(dir.filePath(name).toStdString()) << text.toStdString();
    }

    std::unique_ptr<AppModel> model() {
        return std::make_unique<AppModel>(
            AppModel::Deps{.settings = *settings,
                           .clock = clock,
                           .http = http,
                           .keychain = keychain,
                           .presentation = {QLocale::c(), QTimeZone::utc()},
                           .makeLocal = [this](AppModel& m) {
                               auto made = std::make_unique<LocalDaemon>(LocalDaemon::Deps{
                                   m, installed,
                                   [this](std::optional<bool> pf, std::optional<bool> sysdns,
                                          std::optional<QString> remoteDNS) {
                                       return setNetwork({pf, sysdns, std::move(remoteDNS)});
                                   },
                                   [this](QList<api::FoundServer> servers, bool updateLocal) {
                                       return absorb(std::move(servers), updateLocal);
                                   }});
                               steps = made.get();
                               return made;
                           }});
    }

    QCoro::Task<> setNetwork(NetworkCall call) {
        networkCalls << call;
        if (onNetworkChange) onNetworkChange(call);
        co_await steps->refreshLocalStatus();
    }

    QCoro::Task<> absorb(QList<api::FoundServer> servers, bool updateLocal) {
        absorbCalls << AbsorbCall{std::move(servers), updateLocal};
        co_return;
    }

    // Until pred holds, on the real event loop (the peers answer there).
    template <class Pred>
    static bool settle(Pred pred) {
        return QTest::qWaitFor(pred, 5000);
    }

    // Virtual time a millisecond at a time, the event loop turning between.
    void advance(std::chrono::milliseconds by) {
        using namespace std::chrono_literals;
        for (auto t = 0ms; t < by; ++t) {
            clock.advance(1ms);
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace wardlet::app::model
