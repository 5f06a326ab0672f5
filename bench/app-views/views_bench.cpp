// The companion app's main window against a running daemon, the way WardletD
// starts it: prints when its first frame was drawn, then (unless --first-frame)
// its RSS on the Protection page once the server's data is shown, the
// recently blocked list before and after a poll that brings a new blocked row
// (a query this program sends to the daemon's DNS port), its RSS on the
// Dashboard page, then (with RULES set) the Rules page's list of that many
// rules flicked and published again, after a plain list of as many text rows
// for comparison. One "name=value" line per figure, on standard output.
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QUdpSocket>

#include <fmt/core.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "bench_loop.hpp"
#include "model/app_model.hpp"
#include "model/start_up.hpp"
#include "platform/clock.hpp"
#include "platform/keychain.hpp"
#include "rules_flick.hpp"
#include "shell/shell.hpp"
#include "shell/web_views_ready.hpp"

namespace {

using wardlet::app::model::AppModel;
using wardlet::bench::figure;
using wardlet::bench::findItem;
using wardlet::bench::settle;
using wardlet::bench::waitFor;

// A line of /proc/self/status in MB ("VmRSS", "RssAnon", "RssFile", "RssShmem").
double statusMB(const QByteArray& key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key + ':')) return line.mid(key.size() + 1).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// The resident pages of the software OpenGL driver's own libraries (Mesa's
// llvmpipe and the LLVM it compiles shaders with) in MB: a machine with a
// GPU maps neither into the app.
double softwareRendererLibrariesMB() {
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly)) return 0;
    double kB = 0;
    bool counted = false;  // whether the mapping now read is one of theirs
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.isEmpty()) continue;
        if (!first.endsWith(':')) {  // a mapping's own line: its path comes last
            const QByteArray path = line.split(' ').last();
            counted = path.contains("/libLLVM") || path.endsWith("_dri.so");
        } else if (counted && first == "Rss:") {
            kB += line.mid(4).trimmed().split(' ').first().toDouble();
        }
    }
    return kB / 1024;
}

// The process's RSS and its anonymous, file-backed and shared parts, as
// rss_<page>_mb, rss_<page>_anon_mb, rss_<page>_file_mb, rss_<page>_shmem_mb,
// and the software renderer's libraries' part as rss_<page>_renderer_libs_mb.
void rssFigures(std::string_view page) {
    const std::pair<const char*, const char*> parts[] = {
        {"VmRSS", ""}, {"RssAnon", "_anon"}, {"RssFile", "_file"}, {"RssShmem", "_shmem"}};
    for (const auto& [key, suffix] : parts)
        figure(fmt::format("rss_{}{}_mb", page, suffix).c_str(), statusMB(key));
    figure(fmt::format("rss_{}_renderer_libs_mb", page).c_str(), softwareRendererLibrariesMB());
}

// A query for name, type A, id 1, recursion desired.
QByteArray query(const QByteArray& name) {
    QByteArray q = QByteArray::fromHex("000101000001000000000000");
    for (const QByteArray& label : name.split('.')) q += char(label.size()) + label;
    q += QByteArray::fromHex("0000010001");
    return q;
}

// The list's row delegates by their domain, with their places.
std::map<QString, std::pair<QQuickItem*, qreal>> rows(QQuickItem* list) {
    std::map<QString, std::pair<QQuickItem*, qreal>> out;
    auto* content = list->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* row : content->childItems())
        if (row->objectName().startsWith("recentRow-")) out[row->objectName().mid(10)] = {row, row->y()};
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    wardlet::app::shell::prepareForWebViews();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wardlet"));
    QApplication::setApplicationName(QStringLiteral("WardletD"));
    const QStringList args = app.arguments();
    const bool firstFrameOnly = args.contains(QStringLiteral("--first-frame"));
    const int dnsPort = qEnvironmentVariableIntValue("DNS_PORT");
    const QByteArray blockedName = qgetenv("BLOCKED_NAME");

    QSettings settings;
    if (qEnvironmentVariableIsSet("DATA_DIR"))
        settings.setValue(wardlet::app::model::kDataDirectoryKey, qEnvironmentVariable("DATA_DIR"));
    wardlet::app::platform::SystemClock clock;
    wardlet::app::api::Http http(clock);
    wardlet::app::platform::SystemKeychain keychain;
    AppModel model({settings, clock, http, keychain, {}, wardlet::app::model::startUp});

    QQmlEngine engine;
    wardlet::app::shell::Shell shell(engine, model);
    bool drawn = false;
    if (auto opened = shell.openMainWindow(); !opened) {
        fmt::print(stderr, "{}\n", opened.error().message());
        return 1;
    }
    QObject::connect(shell.mainWindow(), &QQuickWindow::frameSwapped, &app, [&drawn] {
        if (drawn) return;
        drawn = true;
        fmt::print("first_frame_epoch_ms={}\n", QDateTime::currentMSecsSinceEpoch());
        fflush(stdout);
    }, Qt::QueuedConnection);
    model.start();
    if (!waitFor([&] { return drawn; }, std::chrono::seconds(20))) return 2;
    if (firstFrameOnly) return 0;

    // Protection, with the server's rows shown.
    if (!waitFor([&] { return model.recentBlocked().size() >= 5; }, std::chrono::seconds(30))) {
        fmt::print(stderr, "no blocked rows arrived\n");
        return 3;
    }
    settle(std::chrono::seconds(2));
    rssFigures("protection");

    // The list across a poll that brings one more blocked row. The page
    // holds the card once it is built; until then the card alone is shown.
    QQuickItem* list = findItem(shell.mainWindow()->contentItem(), QStringLiteral("recentBlockedList"));
    std::unique_ptr<QQuickWindow> own;
    fmt::print("list_on_page={}\n", list ? 1 : 0);
    if (!list) {
        QQmlComponent card(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Wardlet/Views/RecentBlockedCard.qml")));
        own = std::make_unique<QQuickWindow>();
        auto* item = qobject_cast<QQuickItem*>(
            card.createWithInitialProperties({{"model", QVariant::fromValue(&model)}}));
        if (!item) {
            fmt::print(stderr, "{}\n", card.errorString().toStdString());
            return 4;
        }
        item->setParent(own.get());
        item->setParentItem(own->contentItem());
        item->setWidth(520);
        own->resize(520, 400);
        own->show();
        settle(std::chrono::milliseconds(500));
        list = findItem(item, QStringLiteral("recentBlockedList"));
    }
    if (!list) return 4;
    const auto before = rows(list);
    const double yBefore = list->property("contentY").toDouble();
    const int countBefore = list->property("count").toInt();
    const QString newest = model.recentBlocked().first().key();
    QUdpSocket dns;
    dns.writeDatagram(query(blockedName), QHostAddress::LocalHost, quint16(dnsPort));
    if (!waitFor([&] { return !model.recentBlocked().isEmpty() && model.recentBlocked().first().key() != newest; },
                 std::chrono::seconds(20))) {
        fmt::print(stderr, "no poll brought the new row\n");
        return 5;
    }
    settle(std::chrono::milliseconds(300));
    const auto after = rows(list);
    // Rows that stay keep their delegate and all move by the same step (the
    // new row's height); nothing else moves.
    int kept = 0, recreated = 0;
    QSet<qreal> shifts;
    for (const auto& [domain, row] : before) {
        const auto now = after.find(domain);
        if (now == after.end()) continue;
        if (now->second.first == row.first) ++kept; else ++recreated;
        shifts.insert(now->second.second - row.second);
    }
    figure("list_content_y_before", yBefore);
    figure("list_content_y_after", list->property("contentY").toDouble());
    figure("list_delegates_before", countBefore);
    figure("list_delegates_after", list->property("count").toInt());
    figure("list_rows_kept", kept);
    figure("list_rows_recreated", recreated);
    figure("list_row_shift_steps", shifts.size());
    figure("list_row_shift_px", shifts.isEmpty() ? 0 : *shifts.begin());
    own.reset();

    model.setSelectedSection(wardlet::app::model::NavigationSection::dashboard);
    settle(std::chrono::seconds(5));
    rssFigures("dashboard");

    const int rules = qEnvironmentVariableIntValue("RULES");
    if (rules > 0) {
        model.setSelectedSection(wardlet::app::model::NavigationSection::rules);
        if (!wardlet::bench::measurePlainList(engine, *shell.mainWindow(), rules)) return 6;
        if (!wardlet::bench::measureRules(*shell.mainWindow(), model, rules)) return 7;
    }
    return 0;
}
