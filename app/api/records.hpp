#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "api/failure.hpp"
#include "api/json_fields.hpp"

// The records the app reads from a daemon's API and from the relay's control
// API, and its two server records. Field names are the JSON keys.
namespace wardlet::app::api {

// A server the user has saved; also what the settings keep.
struct KnownServer {
    QString id;    // the daemon's server id (its keychain account), else its base URL
    QString name;
    QString api;   // "http://host:port", no trailing slash
    bool operator==(const KnownServer&) const = default;
};

// A daemon seen on the network or by the local probe.
struct FoundServer {
    QString name;
    QString api;
    bool operator==(const FoundServer&) const = default;
};

struct DiscoveryInfo {
    QString id;  // optional
    QString name;
    qint64 dns_port = 0;
    bool auth_required = false;
    QString enroll;  // optional
    bool operator==(const DiscoveryInfo&) const = default;
};

struct BlockingState {
    bool enabled = false;
    qint64 until = 0;  // Unix milliseconds; 0 when no timed pause
    bool operator==(const BlockingState&) const = default;
};

struct RuleItem {
    qint64 id = 0;
    QString domain;
    QString kind;  // "allow" or "deny"
    bool global = false;
    bool operator==(const RuleItem&) const = default;
};

struct SummaryStats {
    qint64 total = 0;
    qint64 blocked = 0;
    qint64 cached = 0;
    qint64 unique_domains = 0;
    double percent_blocked = 0;
    qint64 blocklist_size = 0;
    bool operator==(const SummaryStats&) const = default;
};

struct RecentQuery {
    QString time;
    QString domain;
    QString qtype;
    bool blocked = false;
    bool cached = false;
    double ms = 0;
    // The row's identity in lists.
    QString key() const { return time + '-' + domain + '-' + qtype; }
    bool operator==(const RecentQuery&) const = default;
};

struct QueryPageResp {
    QList<RecentQuery> rows;
    qint64 total = 0;
    bool operator==(const QueryPageResp&) const = default;
};

struct NetStatus {
    bool pf = false;
    bool pf_active = false;
    qint64 pf_port = 0;
    bool sysdns = false;
    QString remote_dns;  // optional
    bool operator==(const NetStatus&) const = default;
};

struct HelperStatus {
    QString api;
    QString name;
    QString remote;
    bool enabled = false;
    bool up = false;
    bool using_fallback = false;
    bool listening = false;
    QString error;
    QString mode;
    QString method;
    bool operator==(const HelperStatus&) const = default;
};

struct PFRuleItem {
    QString anchor;
    QString rule;
    bool operator==(const PFRuleItem&) const = default;
};

struct PFConflict {
    bool conflict = false;
    bool editable = false;
    QList<PFRuleItem> rules;
    qint64 port = 0;
    bool operator==(const PFConflict&) const = default;
};

// The keys of each record; found by argument-dependent lookup.
void read(JsonFields& f, KnownServer& r);
void read(JsonFields& f, DiscoveryInfo& r);
void read(JsonFields& f, BlockingState& r);
void read(JsonFields& f, RuleItem& r);
void read(JsonFields& f, SummaryStats& r);
void read(JsonFields& f, RecentQuery& r);
void read(JsonFields& f, QueryPageResp& r);
void read(JsonFields& f, NetStatus& r);
void read(JsonFields& f, HelperStatus& r);
void read(JsonFields& f, PFRuleItem& r);
void read(JsonFields& f, PFConflict& r);

template <class T>
struct RecordName;
#define WARDLET_RECORD_NAME(T) \
    template <>                \
    struct RecordName<T> {     \
        static constexpr const char* value = #T; \
    };
WARDLET_RECORD_NAME(KnownServer)
WARDLET_RECORD_NAME(DiscoveryInfo)
WARDLET_RECORD_NAME(BlockingState)
WARDLET_RECORD_NAME(RuleItem)
WARDLET_RECORD_NAME(SummaryStats)
WARDLET_RECORD_NAME(RecentQuery)
WARDLET_RECORD_NAME(QueryPageResp)
WARDLET_RECORD_NAME(NetStatus)
WARDLET_RECORD_NAME(HelperStatus)
WARDLET_RECORD_NAME(PFRuleItem)
WARDLET_RECORD_NAME(PFConflict)
#undef WARDLET_RECORD_NAME

template <class T>
struct JsonRecord {
    static Result<T> from(const base::Json& v) {
        T r;
        JsonFields f(v, RecordName<T>::value);
        read(f, r);
        if (auto st = f.status(); !st) return std::unexpected(st.error());
        return r;
    }
};

// A list must be a JSON array (null is not an empty list); one bad element
// fails the whole list.
template <class T>
struct JsonRecord<QList<T>> {
    static Result<QList<T>> from(const base::Json& v) {
        if (!v.is_array()) return fail(std::string("list of ") + RecordName<T>::value + ": not a JSON array");
        QList<T> out;
        out.reserve(qsizetype(v.size()));
        for (const auto& e : v) {
            auto r = JsonRecord<T>::from(e);
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
};

// A nested list member of a record.
template <class T>
void readList(JsonFields& f, const char* key, QList<T>& out) {
    auto* v = f.member(key);
    if (!v) return;
    auto r = JsonRecord<QList<T>>::from(*v);
    if (r)
        out = std::move(*r);
    else
        f.fail(key, ("a list of " + std::string(RecordName<T>::value) + " (" + r.error().message() + ")").c_str());
}

// Decodes one answer body: JSON text of at most 64 levels of nesting, then
// the record.
Result<base::Json> parseBody(const QByteArray& body);

template <class T>
Reply<T> decode(const QByteArray& body) {
    auto json = parseBody(body);
    if (!json) return std::unexpected(DecodeError{QString::fromStdString(json.error().message())});
    auto r = JsonRecord<T>::from(*json);
    if (!r) return std::unexpected(DecodeError{QString::fromStdString(r.error().message())});
    return std::move(*r);
}

// The saved-server list as the settings keep it: one compact JSON array.
QByteArray encodeServers(const QList<KnownServer>& servers);

}  // namespace wardlet::app::api
