#pragma once

#include <QHostAddress>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "platform/service_browser.hpp"

namespace wardlet::app::platform {

// One address a service instance can be reached at.
struct ServiceAddress {
    QHostAddress address;
    quint16 port = 0;
};

// One running resolution; destroying it ends it, and no callback runs after.
class Resolution {
  public:
    virtual ~Resolution() = default;
};

// Turns a browsed service instance into addresses: its host and port, then
// the host's IPv4 addresses and, unless ipv4Only, its IPv6 ones. Each address
// arrives as it is found (IPv4 asked first); a failure arrives once and ends
// the resolution. A service that resolves to nothing never answers: the
// caller's time-out decides. Callbacks run on the main thread, never inside
// resolve().
class ServiceResolver {
  public:
    using OnAddress = std::function<void(Result<ServiceAddress>)>;
    virtual ~ServiceResolver() = default;
    virtual std::unique_ptr<Resolution> resolve(const ServiceEndpoint& endpoint, bool ipv4Only,
                                                OnAddress onAddress) = 0;
};

}  // namespace wardlet::app::platform
