#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "base/result.hpp"

namespace wardlet::testing {

// An avahi-daemon of the test's own on a D-Bus bus of its own, so DNS-SD
// registrations run for real without touching the machine's daemons. avahi
// runs in private mount and network namespaces: its /run is a fresh tmpfs and
// it sees only a loopback interface, so nothing reaches the network.
// Clients find it by DBUS_SYSTEM_BUS_ADDRESS=unix:path=<busSocket>.
class PrivateAvahi {
  public:
    // Why it cannot run here (not root, a binary missing, no namespaces); nothing when it can.
    static std::optional<std::string> Unsupported();

    // Writes the configuration into dir, starts the bus on busSocket and then
    // avahi-daemon; returns once avahi reports its start-up complete.
    static Result<std::unique_ptr<PrivateAvahi>> Start(const std::filesystem::path& dir,
                                                       const std::filesystem::path& busSocket);

    // Sends one DNS query to avahi's mDNS port from inside its namespace and
    // returns the reply, to see exactly what it puts on the wire.
    Result<std::string> AskMdns(std::string_view query) const;

    // Stops avahi-daemon, then the bus.
    ~PrivateAvahi();
    PrivateAvahi(const PrivateAvahi&) = delete;
    PrivateAvahi& operator=(const PrivateAvahi&) = delete;

  private:
    PrivateAvahi() = default;
    pid_t bus_ = -1;
    pid_t avahi_ = -1;
    // Kept open while the daemons run: they log to them and would die of SIGPIPE.
    std::optional<base::UniqueFd> busOut_;
    std::optional<base::UniqueFd> avahiOut_;
};

}  // namespace wardlet::testing
