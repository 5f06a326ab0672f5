#pragma once

#include <QByteArray>
#include <QList>

#include "api/testing/fake_http_peer.hpp"

namespace wardlet::app::model {

// A daemon on loopback that answers its discovery request with a fixed body
// (status 200 unless told) and every other request with 404.
struct DiscoveryPeer {
    int status = 200;
    QByteArray body;
    api::FakeHttpPeer peer{[this](const api::PeerRequest& r) {
        if (r.method == "GET" && r.target == "/api/discovery")
            return api::PeerAnswer{.status = status, .body = body};
        return api::PeerAnswer{.status = 404};
    }};

    // A record with these fields; an empty id is left out.
    static QByteArray record(const QString& id, const QString& name) {
        QByteArray out = "{";
        if (!id.isEmpty()) out += "\"id\":\"" + id.toUtf8() + "\",";
        return out + "\"name\":\"" + name.toUtf8() + "\",\"dns_port\":53,\"auth_required\":false}";
    }

    DiscoveryPeer(const QString& id, const QString& name) : body(record(id, name)) {}

    int discoveries() const {
        int n = 0;
        for (const auto& r : peer.requests()) n += r.target == "/api/discovery";
        return n;
    }
};

}  // namespace wardlet::app::model
