/*
 * Turns the loaded configuration and the values derived from it into a DNS-SD service and hands
 * that to the announcer. Announce builds the service first and registers it only if that worked;
 * each way through it writes one log line. The caller owns the registration it gets back.
 */
#include "wardletd/announce.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/strings.hpp"

namespace wardlet::wardletd {

std::vector<std::string> AnnouncementTXT(const Config& c, const Derived& d) {
    std::vector<std::string> txt = {fmt::format("dns={}", d.dnsPortTold), "v=1"};
    // Both conditions count: a port alone does not mean DoH is on, and a service name such as
    // ":https" gives no number to tell.
    if (c.flags.doh && d.dohPortTold > 0) txt.push_back(fmt::format("doh={}", d.dohPortTold));
    return txt;
}

Result<platform::ServiceInfo> AnnouncementService(const Config& c, const Derived& d) {
    // Checked before the cast below, which would quietly turn 70000 into 4464.
    if (d.announcedAPIPort < 0 || d.announcedAPIPort > std::numeric_limits<std::uint16_t>::max())
        return fail(fmt::format("API port {} out of range", d.announcedAPIPort));
    return platform::ServiceInfo{
        .name = c.flags.name,
        .type = "_wardlet._tcp",
        .domain = "local.",
        .port = static_cast<std::uint16_t>(d.announcedAPIPort),
        .txt = AnnouncementTXT(c, d),
    };
}

std::unique_ptr<platform::Registration> Announce(platform::ServiceAnnouncer& announcer,
                                                 const Config& c, const Derived& d,
                                                 const LogFn& log) {
    if (!c.flags.advertise) {
        log(
            fmt::format("discovery: GET http://{}/api/discovery works, but this server is not "
                        "announced on the network (use -advertise with a non-loopback -http)",
                        d.apiAddress));
        return nullptr;
    }
    auto info = AnnouncementService(c, d);
    // Gives both failures the same type, so one branch logs them.
    auto registration = info ? announcer.Register(*info) : fail(info.error());
    if (!registration) {
        log(fmt::format("bonjour: {}", registration.error().message()));
        return nullptr;
    }
    log(fmt::format("advertising {} as _wardlet._tcp on port {}", base::quote(c.flags.name),
                    d.announcedAPIPort));
    return std::move(*registration);
}

}  // namespace wardlet::wardletd
