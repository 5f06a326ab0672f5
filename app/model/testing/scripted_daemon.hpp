#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include "api/records.hpp"
#include "api/testing/fake_http_peer.hpp"

namespace wardlet::app::model {

// JSON with single quotes, for readable test texts.
inline QByteArray j(const char* text) { return QByteArray(text).replace('\'', '"'); }

// A daemon on loopback answering by "METHOD target"; anything else is 404.
// It starts with the answers a connection and a pull need: its discovery
// record (the name, and an id when one is given), blocking on, one global
// rule "<name>.example", the summary for admins only, an empty query page
// with total 7, and pf off.
struct ScriptedDaemon {
    QMap<QByteArray, api::PeerAnswer> answers;
    api::FakeHttpPeer peer{[this](const api::PeerRequest& r) {
        return answers.value(r.method + ' ' + r.target, api::PeerAnswer{.status = 404});
    }};

    explicit ScriptedDaemon(const QString& name, bool authRequired = false,
                            const QString& id = QString()) {
        setDiscovery(name, authRequired, id);
        answers["POST /api/clients/heartbeat"] = {.body = "{}"};
        answers["GET /api/blocking?self=1"] = {.body = j("{'enabled':true,'until':0}")};
        answers["GET /api/rules"] = {
            .body = j(QStringLiteral("[{'id':1,'domain':'%1.example','kind':'deny','global':true}]")
                          .arg(name)
                          .toUtf8())};
        answers["GET /api/summary"] = {.status = 403, .body = "admin only"};
        answers["GET /api/queries?blocked=1&limit=5"] = {.body = j("{'rows':[],'total':7}")};
        setPF(false, false);
    }

    void setDiscovery(const QString& name, bool authRequired, const QString& id) {
        const QString idKey = id.isEmpty() ? QString() : QStringLiteral("'id':'%1',").arg(id);
        answers["GET /api/discovery"] = {
            .body = j(QStringLiteral("{%1'name':'%2','dns_port':53,'auth_required':%3}")
                          .arg(idKey, name, authRequired ? "true" : "false")
                          .toUtf8())};
    }

    void setPF(bool pf, bool active, const QString& remoteDNS = QString()) {
        answers["GET /api/pfstatus"] = {
            .body = j(QStringLiteral("{'pf':%1,'pf_active':%2,'pf_port':5300,'sysdns':false,"
                                     "'remote_dns':'%3'}")
                          .arg(pf ? "true" : "false", active ? "true" : "false", remoteDNS)
                          .toUtf8())};
    }

    QString url() const { return peer.url(); }

    QList<QByteArray> targets() const {
        QList<QByteArray> out;
        for (const auto& r : peer.requests()) out << r.method + ' ' + r.target;
        return out;
    }
};

// A saved entry for d under id, named id.
inline api::KnownServer known(const char* id, const ScriptedDaemon& d) { return {id, id, d.peer.url()}; }

}  // namespace wardlet::app::model
