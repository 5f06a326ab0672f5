/*
 * Browses the local network for a service type and turns each announced endpoint into a server
 * with an HTTP address. Browse results pass through update() to resolve(), which opens a probe
 * connection to learn the remote address; handle() or giveUp() then ends that attempt. Callbacks
 * from the browser, the connector and the alarms are queued to this object, which keeps the
 * running probes and the found servers by service name. Changes and problems leave through queued
 * calls too, to the handlers set with setCallbacks().
 */
#include "model/service_discovery.hpp"

#include <QPointer>
#include <QSet>
#include <algorithm>

#include "base/log.hpp"

namespace wardlet::app::model {

using platform::ProbeState;
using platform::ServiceBrowser;
using platform::ServiceEndpoint;

// One probe attempt: shared by its connection's state handler, which owns it,
// and its give-up alarm. Whichever acts first sets finished; neither acts
// after.
struct ServiceDiscovery::Attempt {
    QString name;
    ServiceEndpoint endpoint;
    // True for the first attempt; a failed one is followed by a second with this false, and that
    // one is not repeated.
    bool ipv4Only = false;
    bool finished = false;
    // Weak because the connection owns the handler and the handler owns this attempt; a strong
    // pointer back would keep all three alive for good.
    std::weak_ptr<platform::ProbeConnection> connection;
    std::unique_ptr<platform::Alarm> giveUp;
};

namespace {

// The address part of an API base address: an IPv6 zone is dropped and an
// IPv6 address enclosed in brackets.
QString hostText(const QHostAddress& host) {
    QString text = host.toString();
    // For example "fe80::1%en0" becomes "fe80::1" here and "[fe80::1]" below, so that the port can
    // follow after a colon.
    if (qsizetype zone = text.indexOf(u'%'); zone >= 0) text.truncate(zone);
    if (text.contains(u':')) text = u'[' + text + u']';
    return text;
}

}  // namespace

ServiceDiscovery::ServiceDiscovery(Deps deps)
    : browser_(deps.browser), connector_(deps.connector), clock_(deps.clock) {}

ServiceDiscovery::~ServiceDiscovery() { stop(); }

void ServiceDiscovery::setCallbacks(OnChange onChange, OnError onError) {
    onChange_ = std::move(onChange);
    onError_ = std::move(onError);
}

// Ends any earlier browse and its probes first. Servers already found are kept until new results
// leave them out; restart() is the call that forgets them.
void ServiceDiscovery::start() {
    stop();
    overflowLogged_ = false;
    // An event of an earlier browse still queued when this one starts is not
    // this browse's.
    const unsigned browse = ++browses_;
    QPointer<ServiceDiscovery> self(this);
    // Also false after stop(), which resets browsing_ without changing the number.
    auto current = [self, browse] { return self && self->browses_ == browse && self->browsing_; };
    ServiceBrowser::Handlers handlers;
    handlers.onState = [self, current](ServiceBrowser::State state, const QString& description) {
        QMetaObject::invokeMethod(
            self,
            [self, current, state, description] {
                if (!current()) return;
                if (state == ServiceBrowser::State::ready) {
                    // A browse that works clears the problem shown before.
                    self->reportError(std::nullopt);
                    return;
                }
                self->reportError(QStringLiteral("Bonjour scan failed (%1). Check System Settings "
                                                 "→ Privacy & Security → Local Network.")
                                      .arg(description));
            },
            Qt::QueuedConnection);
    };
    handlers.onResults = [self, current](QList<ServiceEndpoint> endpoints) {
        QMetaObject::invokeMethod(
            self,
            [self, current, endpoints = std::move(endpoints)] {
                if (current()) self->update(endpoints);
            },
            Qt::QueuedConnection);
    };
    browsing_ = browser_.browse(QString::fromLatin1(kServiceType), std::move(handlers));
}

void ServiceDiscovery::restart() {
    stop();
    found_.clear();
    // The listener gets an empty list at once, before the new browse finds anything.
    report({});
    start();
}

void ServiceDiscovery::stop() {
    browsing_.reset();
    // Destroying a connection cancels it; its handler and give-up go with it.
    probes_.clear();
}

// The endpoints are the whole current set, not a change to it: a server whose name is missing is
// dropped.
void ServiceDiscovery::update(const QList<ServiceEndpoint>& endpoints) {
    QSet<QString> current;
    for (const ServiceEndpoint& endpoint : endpoints) {
        QString name = platform::serviceName(endpoint);
        // Only a new name counts against the limit, so a service listed twice is still accepted
        // when the set is full.
        if (!current.contains(name) && current.size() >= kMaxServices) {
            if (!overflowLogged_)
                base::logf("bonjour: more than {} services announced; the rest are ignored",
                           kMaxServices);
            overflowLogged_ = true;
            continue;
        }
        current.insert(name);
        // Names already found are probed again too, so a server that has moved gets its new
        // address.
        resolve(name, endpoint, /*ipv4Only=*/true);
    }
    const std::size_t before = found_.size();
    std::erase_if(found_, [&](const auto& entry) { return !current.contains(entry.first); });
    // New entries are reported by the probe that adds them.
    if (found_.size() != before) publish();
}

void ServiceDiscovery::resolve(const QString& name, const ServiceEndpoint& endpoint,
                               bool ipv4Only) {
    // One probe per name at a time: a repeated announcement does not disturb the one that is
    // running.
    if (probes_.contains(name)) return;
    auto attempt = std::make_shared<Attempt>(
        Attempt{.name = name, .endpoint = endpoint, .ipv4Only = ipv4Only});
    QPointer<ServiceDiscovery> self(this);
    std::shared_ptr<platform::ProbeConnection> connection = connector_.connect(
        endpoint, ipv4Only, [self, attempt](const ProbeState& state) {
            // Queued, so a state reported while connect() is still running is handled after the
            // connection and probes_ are set below. The weak pointer lets an event whose
            // connection has gone meanwhile come to nothing.
            QMetaObject::invokeMethod(
                self,
                [self, weak = std::weak_ptr<Attempt>(attempt), state] {
                    if (auto a = weak.lock(); self && a) self->handle(a, state);
                },
                Qt::QueuedConnection);
        });
    attempt->connection = connection;
    probes_[name] = connection;
    attempt->giveUp = clock_.after(kGiveUp);
    // Queued: the give-up may end the alarm, which is still ringing here.
    connect(
        attempt->giveUp.get(), &platform::Alarm::rang, this,
        [this, weak = std::weak_ptr<Attempt>(attempt)] {
            if (auto a = weak.lock()) giveUp(a);
        },
        Qt::QueuedConnection);
}

void ServiceDiscovery::handle(const std::shared_ptr<Attempt>& attempt, const ProbeState& state) {
    // The connection may have been dropped by stop() while this event was waiting in the queue.
    if (attempt->finished || attempt->connection.expired()) return;
    switch (state.kind) {
        case ProbeState::Kind::ready:
            attempt->finished = true;
            // A connection that is ready but names no remote address ends the attempt without
            // adding a server.
            if (state.remoteHost && !state.remoteHost->isNull()) {
                const QString api = QStringLiteral("http://%1:%2")
                                        .arg(hostText(*state.remoteHost))
                                        .arg(state.remotePort);
                found_[attempt->name] = api::FoundServer{attempt->name, api};
                publish();
            }
            drop(*attempt);
            return;
        case ProbeState::Kind::waiting:
            // Any other wait is for the give-up to decide.
            if (!state.localNetworkDenied) return;
            attempt->finished = true;
            drop(*attempt);
            reportError(QStringLiteral("Local Network access is blocked for Wardlet (%1). Enable "
                                       "Wardlet in System Settings → Privacy & Security → Local "
                                       "Network, then reopen Wardlet.")
                            .arg(state.description));
            return;
        case ProbeState::Kind::failed: {
            attempt->finished = true;
            const QString name = attempt->name;
            const ServiceEndpoint endpoint = attempt->endpoint;
            const bool retry = attempt->ipv4Only;
            drop(*attempt);  // may end attempt
            // Must come after drop(): while the old probe is still listed under this name,
            // resolve() returns without doing anything.
            if (retry) resolve(name, endpoint, /*ipv4Only=*/false);
            return;
        }
    }
}

// Unlike a failure, running out of time starts no second attempt. A server found earlier under
// this name stays listed.
void ServiceDiscovery::giveUp(const std::shared_ptr<Attempt>& attempt) {
    if (attempt->finished || attempt->connection.expired()) return;
    attempt->finished = true;
    drop(*attempt);
}

// Forgets the attempt's connection, which cancels it.
void ServiceDiscovery::drop(Attempt& attempt) {
    // This copy keeps the connection alive until the function returns, so it is destroyed after
    // the map entry is gone and not in the middle of erase().
    auto connection = attempt.connection.lock();
    auto it = probes_.find(attempt.name);
    // The comparison protects a newer probe that has taken over the name.
    if (it != probes_.end() && it->second == connection) probes_.erase(it);
}

void ServiceDiscovery::publish() {
    QList<api::FoundServer> servers;
    for (const auto& [name, server] : found_) servers.append(server);
    std::stable_sort(servers.begin(), servers.end(),
                     [](const api::FoundServer& a, const api::FoundServer& b) {
                         // By code point: UTF-16 units order characters beyond
                         // U+FFFF before U+E000 to U+FFFF.
                         const QList<uint> x = a.name.toUcs4(), y = b.name.toUcs4();
                         return std::lexicographical_compare(x.begin(), x.end(), y.begin(),
                                                             y.end());
                     });
    report(std::move(servers));
}

// Queued, so the listener never runs inside update() or handle() and may call restart() or stop()
// without changing the maps under them. Qt discards the call if this object is destroyed first.
void ServiceDiscovery::report(QList<api::FoundServer> servers) {
    QMetaObject::invokeMethod(
        this,
        [this, servers = std::move(servers)] {
            if (onChange_) onChange_(servers);
        },
        Qt::QueuedConnection);
}

void ServiceDiscovery::reportError(std::optional<QString> problem) {
    QMetaObject::invokeMethod(
        this,
        [this, problem = std::move(problem)] {
            if (onError_) onError_(problem);
        },
        Qt::QueuedConnection);
}

}  // namespace wardlet::app::model
