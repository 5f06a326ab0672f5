#pragma once

// The daemon's own stub resolver, for its outgoing HTTP connections (list and
// catalog downloads, AI providers, replica sync). It never goes through the
// system's resolver, which may be this very daemon: each lookup asks one server,
// chosen by pickServer at the start of the lookup, by plain DNS over UDP.
//
// A lookup sends the A and the AAAA query together on one connected UDP socket,
// each under its own random ID, and takes for each the first reply whose ID and
// question match; the unanswered ones are sent again after tryTimeout, tries
// sends in all. A truncated reply is asked once more over TCP. CNAME chains are
// followed inside the answer; when the chain ends without an address the lookup
// asks again for its target, at most kMaxCNAMEHops times, and fails on a name
// seen before. The result lists the IPv4 addresses first, then the IPv6 ones,
// without repeats.
//
// Resolve blocks its caller (an HTTP worker thread, never a DNS I/O thread) and
// waits in poll(), so it ends by the lookup deadline, or within 100 ms of a stop
// request. Time is steady real time: the waits are on real sockets. Resolve may be
// called from many threads at once; pickServer must allow that.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace wardlet::dns {

class StubResolver {
  public:
    static constexpr int kMaxCNAMEHops = 8;

    struct Config {
        // The server for one lookup, "IP:port" ("[IPv6]:port").
        std::function<std::string()> pickServer;
        // How long one send of the queries waits for its replies.
        std::chrono::milliseconds tryTimeout{2000};
        // Sends per query, the first included (at least one).
        int tries = 2;
        // The whole lookup, CNAME re-asks and TCP included.
        std::chrono::milliseconds deadline{10000};
    };

    explicit StubResolver(Config config) : config_(std::move(config)) {}

    // The host's addresses as text ("192.0.2.1", "2001:db8::1"). An IP literal,
    // bracketed or not, comes back as itself without a query. Errors read
    // "lookup example.com: no such host", "lookup example.com on 192.0.2.53:53: i/o timeout".
    Result<std::vector<std::string>> Resolve(std::stop_token stop, std::string_view host) const;

  private:
    Config config_;
};

// The server of the daemon's own lookups: the first system resolver that is not
// a loopback address (a loopback one may be this daemon), else the first plain
// (non-DNS-over-HTTPS) entry of the handler's current upstreams (empty when there
// is no handler), else the bootstrap address.
std::string PickOwnResolver(const std::vector<std::string>& system,
                            const std::vector<std::string>& handlerUpstreams,
                            std::string_view bootstrap);

// Fixed at start-up: the first plain entry of the upstream list in force, else "1.1.1.1:53".
std::string BootstrapAddress(const std::vector<std::string>& upstreamsInForce);

}  // namespace wardlet::dns
