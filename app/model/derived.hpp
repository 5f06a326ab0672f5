#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

#include "api/records.hpp"
#include "model/states.hpp"

// The values the views ask for most, computed afresh from the model's
// published state at every read.
namespace wardlet::app::model {

// The published state the derived values read.
struct ModelState {
    QList<api::KnownServer> known;
    std::optional<QString> selectedID;
    Link link;
    std::optional<api::DiscoveryInfo> info;
    std::optional<api::BlockingState> blocking;
    QList<api::RuleItem> rules;
    std::optional<api::NetStatus> localNet;
    std::optional<api::HelperStatus> helper;
    QString rulesSearch;
    QString rulesFilterKind = QStringLiteral("all");
};

// How times and case are shown: the user's locale and time zone, fixed in
// tests.
struct Presentation {
    QLocale locale = QLocale::system();
    QTimeZone zone = QTimeZone::systemTimeZone();
};

// The host of an API address as its URL holds it (an IPv6 address without
// brackets); none when the text is no URL or has no host.
std::optional<QString> hostOf(const QString& api);
// The host names this machine by 127.0.0.1 or "localhost" ("::1" does not count).
bool isLoopback(const QString& api);
// A literal IPv4 (four dotted parts) or IPv6 address, brackets at the ends
// ignored; a zone suffix makes it no literal.
bool isIPLiteral(const QString& host);

QList<api::RuleItem> filteredRules(const ModelState& s, const Presentation& p);
int blockRulesCount(const ModelState& s);
int allowRulesCount(const ModelState& s);
std::optional<api::KnownServer> server(const ModelState& s);
bool isLocalServer(const ModelState& s);
bool dnsOn(const ModelState& s);
bool isForwardingToCurrentRemote(const ModelState& s);
bool canToggleDNS(const ModelState& s);
std::optional<QString> currentRemoteDNSAddr(const ModelState& s);
bool healthy(const ModelState& s);
QString linkText(const Link& link);
QString blockingCaption(const ModelState& s, const Presentation& p);
QString headline(const ModelState& s, const Presentation& p);

}  // namespace wardlet::app::model
