#pragma once

#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/service_browser.hpp"

namespace wardlet::app::platform {

// What a probe connection reports, as it goes.
struct ProbeState {
    enum class Kind {
        ready,    // connected: remote is the address reached, when known
        waiting,  // cannot connect for now, with a description
        failed,   // gave up, with a description
    };
    Kind kind = Kind::failed;
    // ready: the peer's address and port.
    std::optional<QHostAddress> remoteHost;
    quint16 remotePort = 0;
    // waiting: the system's local-network privacy setting forbids it.
    bool localNetworkDenied = false;
    QString description;
};

// One running probe connection; destroying it cancels it, and no handler runs
// after.
class ProbeConnection {
  public:
    virtual ~ProbeConnection() = default;
};

// Opens short TCP connections to browsed services, only to learn the address
// that answers. Handlers run on the main thread, never inside connect().
class ProbeConnector {
  public:
    using OnState = std::function<void(ProbeState)>;
    virtual ~ProbeConnector() = default;
    // ipv4Only: only IPv4 addresses are tried.
    virtual std::unique_ptr<ProbeConnection> connect(const ServiceEndpoint& endpoint, bool ipv4Only,
                                                     OnState onState) = 0;
};

}  // namespace wardlet::app::platform
