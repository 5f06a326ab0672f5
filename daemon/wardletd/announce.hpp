#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/dnssd.hpp"
#include "wardletd/config.hpp"
#include "wardletd/config_file.hpp"
#include "wardletd/derived.hpp"

namespace wardlet::wardletd {

// The TXT records of the announcement, in order: "dns=<port told>", "v=1" and,
// with -doh on a numeric port, "doh=<port>".
std::vector<std::string> AnnouncementTXT(const Config& c, const Derived& d);

// The service this daemon announces: -name, "_wardlet._tcp" in "local.", on the
// API port. Fails when that port does not fit a port number.
Result<platform::ServiceInfo> AnnouncementService(const Config& c, const Derived& d);

// With -advertise, registers the service and logs the outcome; a failure is
// logged ("bonjour: ...") and leaves the daemon unannounced. Without it, logs
// that discovery works only by address. Returns the registration, or null.
std::unique_ptr<platform::Registration> Announce(platform::ServiceAnnouncer& announcer,
                                                 const Config& c, const Derived& d,
                                                 const LogFn& log);

}  // namespace wardlet::wardletd
