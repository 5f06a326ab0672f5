// The poll loop, the connection to the selected server and its data pull.
#include <QPointer>
#include <QTimer>

#include "model/app_model.hpp"

namespace wardlet::app::model {
namespace {

constexpr char kHeartbeat[] = "/api/clients/heartbeat";
constexpr char kDiscovery[] = "/api/discovery";

}  // namespace

QCoro::Task<> AppModel::pollForever() {
    // The model may be destroyed while the loop is suspended. This pointer lives in the coroutine
    // and turns null then, so it is checked after each wait before a member is touched.
    QPointer<AppModel> self(this);
    for (;;) {
        co_await refresh();
        if (!self) co_return;
        clockMoved();
        co_await platform::sleep(clock_, kPollPause);
        if (!self) co_return;
    }
}

QCoro::Task<> AppModel::refresh() {
    // Detection is repeated until the local daemon is active, and again whenever the selected
    // server cannot be reached.
    if (localState_ != LocalState::active || s_.link.is(Link::Kind::unreachable))
        if (local_) co_await local_->detectLocal();
    ++tick_;
    // The count is raised first, so the very first cycle has tick 1 and probes at once. Heartbeats
    // need a multiple of 6 and so fall in other cycles.
    if (tick_ % 6 == 1 && local_) co_await local_->probeLocal();
    if (local_) co_await local_->refreshHelper();

    const auto selected = server();
    if (!selected) {
        setLink(Link{});
        co_return;
    }
    // A denied link is not retried by the loop; it takes another call to connect(), such as the
    // one select() schedules. Pending and unreachable links are tried again in each cycle.
    switch (s_.link.kind) {
        case Link::Kind::denied:
            co_return;
        case Link::Kind::ready:
            break;
        default:
            co_await connect();
            co_return;
    }

    // select() raises generation_ and can run during any wait below. Comparing afterwards keeps an
    // answer from the former server out of the fields of the new one.
    const quint64 gen = generation_;
    auto client = co_await clientFor(*selected);
    if (!client) co_return;
    if (tick_ % 6 == 0) {
        co_await api::send(http_, *client, kHeartbeat, "POST");
        if (gen != generation_) co_return;
        // A failed rediscovery is passed over here; the pull that follows puts a failure on the
        // link.
        auto fresh = co_await api::get<api::DiscoveryInfo>(http_, *client, kDiscovery);
        if (gen != generation_) co_return;
        // Only a new DNS port matters to the relay.
        if (fresh && (!s_.info || s_.info->dns_port != fresh->dns_port)) {
            setInfo(*fresh);
            if (local_) co_await local_->syncHelperTarget();
            if (gen != generation_) co_return;
        }
    }
    co_await pull(*client, gen);
}

void AppModel::becameActive() {
    // A QCoro task starts when called and runs on after its handle is dropped, so nothing has to
    // wait for it.
    if (local_) (void)local_->detectLocal();
}

void AppModel::select(const QString& id) {
    // An empty id returns before generation_ moves, so work under way for the present server goes
    // on.
    if (recorded("select", {id}) || id.isEmpty()) return;
    // Raised before the fields are cleared, so a request still in flight cannot fill them again
    // with the old server's data.
    ++generation_;
    setSelectedID(id);
    // Both begin after select() has returned, in this order.
    if (local_) QTimer::singleShot(0, this, [this] { (void)local_->refreshLocalStatus(); });
    setBlocking(std::nullopt);
    setRules({});
    setSummary(std::nullopt);
    setRecentBlocked({});
    setRecentBlockedTotal(0);
    persist();
    QTimer::singleShot(0, this, [this] { (void)connect(); });
}

QCoro::Task<> AppModel::connect() {
    // A second caller returns at once without waiting; the run that holds busy_ picks up its
    // selection.
    if (busy_ || !server()) co_return;
    busy_ = true;
    // A superseded attempt connects the newer selection, whose own connect()
    // found this one busy.
    // (co_await in a loop condition is miscompiled by GCC 12.)
    for (;;) {
        const bool finished = co_await connectOnce();
        // The selection is checked again because connectOnce() dereferences it without a test of
        // its own.
        if (finished || !server()) break;
    }
    busy_ = false;
}

QCoro::Task<bool> AppModel::connectOnce() {
    const quint64 gen = generation_;
    // A copy, since the selection may change during the waits while the token must still be stored
    // under the id this attempt began with.
    const api::KnownServer selected = *server();
    setLink(Link{Link::Kind::connecting});

    auto client = co_await clientFor(selected);
    if (gen != generation_) co_return false;
    if (!client) {
        setLink(Link{Link::Kind::unreachable});
        co_return true;
    }

    auto info = co_await api::get<api::DiscoveryInfo>(http_, *client, kDiscovery);
    if (gen != generation_) co_return false;
    if (!info) {
        setLink(classify(info.error()));
        co_return true;
    }
    setInfo(*info);

    // A missing token and an empty one both lead to enrollment; a server that needs no
    // authentication skips it.
    if (info->auth_required && (!client->token || client->token->isEmpty())) {
        auto enrolled = co_await api::enroll(http_, *client);
        if (gen != generation_) co_return false;
        if (!enrolled) {
            setLink(classify(enrolled.error()));
            co_return true;
        }
        // The answer has two layers: an outer error is a failed request, while an empty value
        // means that no token has been issued yet. The next poll cycle asks again.
        if (!*enrolled) {
            setLink(Link{Link::Kind::pending});
            co_return true;
        }
        // Kept even when superseded meanwhile: the daemon hands a token out
        // once, and it belongs to this server's id whatever is selected now.
        co_await storeToken(selected.id, **enrolled);
        if (gen != generation_) co_return false;
        // The client was made before the token existed; without this the heartbeat and pull would
        // go out without it.
        client->token = **enrolled;
    }

    // Set before the pull, which may still change it: a 401 there leaves the link denied although
    // this attempt counts as finished.
    setLink(Link{Link::Kind::ready});
    setBanner(std::nullopt);
    co_await api::send(http_, *client, kHeartbeat, "POST");
    if (gen != generation_) co_return false;
    co_await pull(*client, gen);
    if (gen != generation_) co_return false;
    if (local_) co_await local_->syncHelperTarget();
    co_return true;
}

// The caller's gen is used rather than a fresh reading, so a select() made before this call is
// noticed too. Failures do not stop the later requests.
QCoro::Task<> AppModel::pull(api::ServerClient client, quint64 gen) {
    auto blocking = co_await api::get<api::BlockingState>(http_, client, "/api/blocking?self=1");
    if (gen != generation_) co_return;
    if (!blocking) {
        setLink(classify(blocking.error()));
    } else {
        setBlocking(*blocking);
        auto rules = co_await api::get<QList<api::RuleItem>>(http_, client, "/api/rules");
        if (gen != generation_) co_return;
        if (rules)
            setRules(*rules);
        else
            setLink(classify(rules.error()));
    }

    // Admins only: with a client token it stays none, unreported.
    auto summary = co_await api::get<api::SummaryStats>(http_, client, "/api/summary");
    if (gen != generation_) co_return;
    // Any failure clears the summary, whereas failed blocking, rules and query requests leave
    // their earlier values in place.
    setSummary(summary ? std::optional(*summary) : std::nullopt);

    auto page =
        co_await api::get<api::QueryPageResp>(http_, client, "/api/queries?blocked=1&limit=5");
    if (gen != generation_) co_return;
    if (page) {
        setRecentBlocked(page->rows);
        setRecentBlockedTotal(page->total);
    }

    if (isLocalServer() && local_) co_await local_->refreshLocalNet(client);
}

}  // namespace wardlet::app::model
