/*
 * Works out, from a ModelState snapshot, which server is selected, whether this Mac's DNS goes
 * through it, and the captions that say so. server() resolves the selected ID, hostOf() parses an
 * address, and isLocalServer() picks the branch the DNS checks take. dnsOn() combines these with
 * the pf and helper records, and healthy() and headline() build on it. No result is kept between
 * calls, so values that must agree need the same snapshot.
 */
#include "model/derived.hpp"

#include <arpa/inet.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace wardlet::app::model {
namespace {

// The DNS port clients of the selected server use.
qint64 dnsPort(const ModelState& s) { return s.info ? s.info->dns_port : 53; }

// The locale's long time format (hours, minutes, seconds) without its time
// zone.
QString timeOfDayFormat(const QLocale& locale) {
    // Turns "h:mm:ss AP t" into "h:mm:ss AP". The word boundaries limit the match to a standalone
    // run of t, and the space before it goes too; trimmed() covers a zone written first.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    return locale.timeFormat(QLocale::LongFormat).remove(zone).trimmed();
}

}  // namespace

std::optional<QString> hostOf(const QString& api) {
    const QUrl url(api, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    // Full decoding turns "%25en0" into "%en0"; currentRemoteDNSAddr() looks for that bare % to
    // find the zone.
    QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) return std::nullopt;
    return host;
}

bool isLoopback(const QString& api) {
    const QString host = hostOf(api).value_or(QString());
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost");
}

bool isIPLiteral(const QString& host) {
    qsizetype begin = 0, end = host.size();
    while (begin < end && (host[begin] == '[' || host[begin] == ']')) ++begin;
    while (end > begin && (host[end - 1] == '[' || host[end - 1] == ']')) --end;
    const QByteArray text = host.mid(begin, end - begin).toUtf8();
    unsigned char buf[16];
    // inet_pton returns 1 for a well-formed address and 0 for malformed text. The 16 bytes hold an
    // IPv6 address, the longer of the two.
    return inet_pton(AF_INET, text.constData(), buf) == 1 || inet_pton(AF_INET6, text.constData(), buf) == 1;
}

QList<api::RuleItem> filteredRules(const ModelState& s, const Presentation& p) {
    const QString search = p.locale.toLower(s.rulesSearch);
    QList<api::RuleItem> out;
    for (const auto& r : s.rules) {
        // Both sides are lower-cased by the same locale, so "ADS" finds "badads.net". An empty
        // search matches every rule.
        const bool found = search.isEmpty() || p.locale.toLower(r.domain).contains(search);
        const bool kind = s.rulesFilterKind == QLatin1String("all") || r.kind == s.rulesFilterKind;
        if (found && kind) out.push_back(r);
    }
    return out;
}

// Counts over the whole list, whatever search or kind filter is set.
int blockRulesCount(const ModelState& s) {
    return int(std::count_if(s.rules.begin(), s.rules.end(), [](const auto& r) { return r.kind == "deny"; }));
}

int allowRulesCount(const ModelState& s) {
    return int(std::count_if(s.rules.begin(), s.rules.end(), [](const auto& r) { return r.kind == "allow"; }));
}

// A selected ID missing from the list gives the same result as no selection; among duplicates the
// first entry wins.
std::optional<api::KnownServer> server(const ModelState& s) {
    if (!s.selectedID) return std::nullopt;
    for (const auto& k : s.known)
        if (k.id == *s.selectedID) return k;
    return std::nullopt;
}

bool isLocalServer(const ModelState& s) {
    const auto srv = server(s);
    const auto host = hostOf(srv ? srv->api : QString());
    // No selection, or an address without a host, counts as local, so dnsOn() then goes by this
    // machine's own pf state.
    if (!host) return true;
    return *host == QLatin1String("127.0.0.1") || *host == QLatin1String("localhost") || *host == QLatin1String("::1");
}

// A local server needs pf active and no forwarding to a remote resolver. For a remote one the
// local daemon's record, when present, outranks the helper's.
bool dnsOn(const ModelState& s) {
    if (isLocalServer(s)) return s.localNet && s.localNet->pf_active && s.localNet->remote_dns.isEmpty();
    if (s.localNet) return isForwardingToCurrentRemote(s);
    return s.helper && s.helper->enabled;
}

std::optional<QString> currentRemoteDNSAddr(const ModelState& s) {
    if (isLocalServer(s)) return std::nullopt;
    const auto srv = server(s);
    auto host = hostOf(srv ? srv->api : QString());
    if (!host || host->isEmpty()) return std::nullopt;
    // The zone is cut and IPv6 gets brackets, which keep its colons apart from the port:
    // "fe80::1%en0" with port 5353 becomes "[fe80::1]:5353".
    if (const qsizetype zone = host->indexOf('%'); zone >= 0) host->truncate(zone);
    const QString port = QString::number(dnsPort(s));
    return host->contains(':') ? '[' + *host + "]:" + port : *host + ':' + port;
}

bool isForwardingToCurrentRemote(const ModelState& s) {
    if (isLocalServer(s)) return false;
    if (!s.localNet || !s.localNet->pf_active || s.localNet->remote_dns.isEmpty()) return false;
    const auto addr = currentRemoteDNSAddr(s);
    if (!addr) return false;
    const QString& remote = s.localNet->remote_dns;
    if (remote == *addr) return true;
    const auto srv = server(s);
    const auto host = hostOf(srv ? srv->api : QString());
    if (!host || isIPLiteral(*host)) return false;
    // Known by a host name: the daemon stores the address it resolved, so
    // only the port can be compared.
    return remote.endsWith(':' + QString::number(dnsPort(s)));
}

bool canToggleDNS(const ModelState& s) {
    if (!s.link.is(Link::Kind::ready)) return false;
    // For a local server the helper's record is no substitute for the daemon's.
    return s.localNet.has_value() || (!isLocalServer(s) && s.helper.has_value());
}

bool healthy(const ModelState& s) {
    return s.link.is(Link::Kind::ready) && dnsOn(s) && s.blocking && s.blocking->enabled;
}

QString linkText(const Link& link) {
    switch (link.kind) {
        case Link::Kind::none: return QStringLiteral("No server found yet");
        case Link::Kind::connecting: return QStringLiteral("Connecting\u2026");
        case Link::Kind::ready: return QStringLiteral("Connected");
        case Link::Kind::pending: return QStringLiteral("Waiting for the admin to approve this Mac");
        case Link::Kind::unreachable: return QStringLiteral("Server unreachable");
        case Link::Kind::denied: return QStringLiteral("Access denied: ") + link.message;
    }
    return {};
}

QString blockingCaption(const ModelState& s, const Presentation& p) {
    if (!s.link.is(Link::Kind::ready) || !s.blocking) return linkText(s.link);
    if (s.blocking->enabled) return QStringLiteral("On for this Mac");
    // The end is in milliseconds since the epoch; zero or less means the pause has no set end.
    if (s.blocking->until <= 0) return QStringLiteral("Paused until you turn it on");
    const QTime end = QDateTime::fromMSecsSinceEpoch(s.blocking->until, p.zone).time();
    return QStringLiteral("Paused until ") + p.locale.toString(end, timeOfDayFormat(p.locale));
}

QString headline(const ModelState& s, const Presentation& p) {
    const auto srv = server(s);
    if (!srv) return QStringLiteral("No server found yet");
    // Tested before the caption is built, so missing routing takes the place of a pause in the
    // headline.
    if (s.link.is(Link::Kind::ready) && !dnsOn(s)) return srv->name + QStringLiteral(": Connected (not routing DNS)");
    if (s.link.is(Link::Kind::ready)) return srv->name + QStringLiteral(": ") + blockingCaption(s, p);
    return srv->name + QStringLiteral(": ") + linkText(s.link);
}

}  // namespace wardlet::app::model
