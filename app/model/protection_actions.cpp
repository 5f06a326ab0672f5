// The protection actions: blocking on and off, pauses, this machine's own
// rules and the cache flush, each one request to the selected server.
#include <QPointer>

#include "model/app_model.hpp"

namespace wardlet::app::model {
namespace {

using namespace std::chrono_literals;

constexpr char kCacheFlushed[] = "Cache flushed";
constexpr auto kFlushNoticeShown = 2500ms;

}  // namespace

bool AppModel::recorded(const char* action, QVariantList args) {
    if (!actionLog_) return false;
    actionLog_->push_back({QString::fromLatin1(action), std::move(args)});
    return true;
}

void AppModel::setBlocking(bool on) {
    if (recorded("setBlocking", {on})) return;
    // Read now: a later change of pauseSeconds does not touch this request.
    const int seconds = on ? 0 : pauseSeconds_;
    (void)act({"/api/blocking", "PUT",
               base::Json{{"enabled", on}, {"seconds", seconds}, {"self", true}}});
}

void AppModel::pause(int seconds) {
    if (recorded("pause", {seconds})) return;
    (void)act({"/api/blocking", "PUT",
               base::Json{{"enabled", false}, {"seconds", seconds}, {"self", true}}});
}

void AppModel::addRule(const QString& domain, const QString& kind) {
    if (recorded("addRule", {domain, kind})) return;
    (void)act({"/api/rules", "POST",
               base::Json{{"domain", domain.toStdString()},
                          {"kind", kind.toStdString()},
                          {"scope", "self"}}});
}

void AppModel::removeRule(qint64 id) {
    if (recorded("removeRule", {id})) return;
    (void)act({QStringLiteral("/api/rules/%1").arg(id), "DELETE", std::nullopt});
}

void AppModel::flushCache() {
    if (recorded("flushCache", {})) return;
    (void)flush();
}

QCoro::Task<> AppModel::act(ServerRequest request) {
    const auto selected = server();
    if (!selected) co_return;
    auto client = co_await clientFor(*selected);
    if (!client) co_return;
    auto done = co_await api::send(http_, *client, request.path, request.method, request.body);
    setBanner(done ? std::nullopt : std::optional(api::describe(done.error())));
    // A failure pulls too, so the pages show the server's real state.
    co_await pullSelected();
}

QCoro::Task<> AppModel::pullSelected() {
    const quint64 gen = generation_;
    const auto selected = server();
    if (!selected) co_return;
    auto client = co_await clientFor(*selected);
    if (!client) co_return;
    co_await pull(*client, gen);
}

QCoro::Task<> AppModel::flush() {
    const auto selected = server();
    if (!selected) co_return;
    auto client = co_await clientFor(*selected);
    if (!client) co_return;
    auto done = co_await api::send(http_, *client, "/api/cache/flush", "POST");
    if (!done) {
        setBanner(api::describe(done.error()));
        co_return;
    }
    setFlushNotice(QString::fromLatin1(kCacheFlushed));
    QPointer<AppModel> self(this);
    co_await platform::sleep(clock_, kFlushNoticeShown);
    if (!self) co_return;
    // A later flush's notice is the same text: the first timer clears it.
    if (flushNotice_ == QLatin1String(kCacheFlushed)) setFlushNotice(std::nullopt);
}

}  // namespace wardlet::app::model
