#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include "api/testing/fake_http_peer.hpp"

namespace wardlet::app::model {

using api::PeerAnswer;

// JSON written with single quotes, for readable tables.
inline QByteArray j(const char* text) { return QByteArray(text).replace('\'', '"'); }

// A daemon answering by request target; anything else is 404.
struct ScriptedDaemon {
    QMap<QByteArray, PeerAnswer> answers;
    api::FakeHttpPeer peer{[this](const api::PeerRequest& r) {
        return answers.value(r.method + ' ' + r.target, PeerAnswer{.status = 404});
    }};

    explicit ScriptedDaemon(const char* name, bool authRequired = false) {
        answers["GET /api/discovery"] = {.body = j(QStringLiteral("{'name':'%1','dns_port':53,"
                                                                  "'auth_required':%2}")
                                                       .arg(name, authRequired ? "true" : "false")
                                                       .toUtf8())};
        answers["POST /api/clients/heartbeat"] = {.body = "{}"};
        answers["GET /api/blocking?self=1"] = {.body = j("{'enabled':true,'until':0}")};
        answers["GET /api/rules"] = {
            .body = j(QStringLiteral("[{'id':1,'domain':'%1.example','kind':'deny','global':true}]")
                          .arg(name)
                          .toUtf8())};
        answers["GET /api/summary"] = {.status = 403, .body = "admin only"};
        answers["GET /api/queries?blocked=1&limit=5"] = {.body = j("{'rows':[],'total':7}")};
    }

    QList<QByteArray> targets() const {
        QList<QByteArray> out;
        for (const auto& r : peer.requests()) out << r.method + ' ' + r.target;
        return out;
    }
};

}  // namespace wardlet::app::model
