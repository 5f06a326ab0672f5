#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace wardlet::platform {

// One DNS-SD service instance, announced on every interface.
struct ServiceInfo {
    std::string name;    // instance name, e.g. the host name
    std::string type;    // e.g. "_wardlet._tcp"
    std::string domain;  // e.g. "local."
    std::uint16_t port = 0;
    std::vector<std::string> txt;  // "key=value" records, announced in this order
    friend bool operator==(const ServiceInfo&, const ServiceInfo&) = default;
};

// A live announcement. Destroying it withdraws it.
class Registration {
  public:
    virtual ~Registration() = default;
    // Withdraws the announcement now; later calls and the destructor do nothing.
    virtual void Withdraw() = 0;
};

// Announces services on the local network (Bonjour).
class ServiceAnnouncer {
  public:
    virtual ~ServiceAnnouncer() = default;
    // Returns once the announcement is established, or with why it is not.
    virtual Result<std::unique_ptr<Registration>> Register(const ServiceInfo& info) = 0;
};

}  // namespace wardlet::platform
