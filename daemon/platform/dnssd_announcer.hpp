#pragma once

#include <chrono>
#include <functional>

#include "platform/dnssd.hpp"

namespace wardlet::platform {

// Announces through the dns_sd.h API: the system's on macOS, avahi's
// compatibility layer (over avahi-daemon and the D-Bus system bus) on Linux.
class DnssdAnnouncer final : public ServiceAnnouncer {
  public:
    struct Config {
        // How long Register waits for the daemon to confirm the announcement.
        // A hung avahi-daemon holds the library's own first call up to the
        // D-Bus time-out (25 s) before this wait begins.
        std::chrono::milliseconds registerTimeout{5000};
        // Called on the registration's thread when an established announcement
        // fails later (a name conflict, the daemon going away); empty: ignored.
        std::function<void(const Error&)> onError;
    };

    explicit DnssdAnnouncer(Config config);

    // Each registration keeps a thread that serves the daemon's replies until
    // it is withdrawn.
    Result<std::unique_ptr<Registration>> Register(const ServiceInfo& info) override;

  private:
    Config config_;
};

}  // namespace wardlet::platform
