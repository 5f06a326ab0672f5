// wardletd: the daemon's entry.
//
// Start-up stages and how each one ends the process on failure:
//   1. Configuration (loadConfig): flags over WARDLET_ environment defaults,
//      then config.json, then the mode and the checks. A command-line syntax
//      error prints the parser's message and the usage listing and exits 2;
//      -h / -help prints the listing and exits 0; every other configuration
//      error is one log line and exit status 1, before anything is opened.
//   2. The relay role (-relay) or the DNS service start-up. Each of their
//      failures is fatal the same way: one log line, exit status 1, nothing
//      already done is undone. Neither is built yet: this entry resolves and
//      prints its configuration and stops cleanly.
#include <fmt/ranges.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "base/log.hpp"
#include "wardletd/config.hpp"
#include "wardletd/derived.hpp"

namespace {

using namespace wardlet;

std::string hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

void logDaemon(const wardletd::Config& c, const wardletd::Derived& d) {
    base::logf("mode {}", d.mode);
    base::logf("dns listen address {}", d.dnsListen);
    base::logf("api address {}", d.apiAddress);
    base::logf("data directory {}", c.flags.data);
    base::logf("upstreams {}", fmt::join(d.defaultUpstreams, ","));
}

void logRelay(const wardletd::Config& c, const wardletd::Derived& d) {
    base::logf("relay: dns listen address {}", c.flags.relayDNS);
    base::logf("relay: control address {}", c.flags.relayControl);
    base::logf("relay: data directory {}", c.flags.data);
    base::logf("relay: fallback resolvers {}", fmt::join(d.relayFallbacks, ","));
}

}  // namespace

int main(int argc, char** argv) {
    wardletd::Inputs in;
    in.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    in.env = wardletd::processEnv();
    in.euid = ::geteuid();
    in.hostName = hostName();
    in.log = base::logLine;

    auto config = wardletd::loadConfig(in);
    if (!config) {
        const auto& exit = config.error();
        if (exit.status == 1)
            base::logLine(exit.message);
        else
            std::fputs(exit.message.c_str(), stderr);
        return exit.status;
    }
    wardletd::Derived derived = wardletd::derive(*config);

    if (config->flags.relay) {
        logRelay(*config, derived);
        base::logLine("relay role is not built yet; exiting");
        return 0;
    }
    logDaemon(*config, derived);
    if (auto message = wardletd::advertiseError(*config, derived)) {
        base::logLine(*message);
        return 1;
    }
    base::logLine("start-up of the DNS service is not built yet; exiting");
    return 0;
}
