#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wardletd/config.hpp"

namespace wardlet::wardletd {

struct RateLimit {
    std::int64_t rate = 0;  // queries per second per client address
    std::int64_t burst = 0;
    friend bool operator==(const RateLimit&, const RateLimit&) = default;
};

// The values start-up computes from the configuration.
struct Derived {
    std::string mode;        // "server" or "standalone"
    std::string apiAddress;  // -http after the server-mode default
    std::string apiHost;     // empty when -http has no host:port form
    std::string apiPort;
    std::int64_t announcedAPIPort = 0;  // the API port as a number, 0 when it is not one
    std::string dnsListen;              // where the DNS listeners bind
    std::int64_t dnsPortTold = 53;      // the DNS port clients are told to use
    std::int64_t dohPortTold = 0;       // 0 without -doh or without a numeric port
    std::string token;                  // -token when given
    std::string tokenFile;              // "api-token" in the data directory when no
                                        // -token is given; else empty
    bool apiReachable = false;          // the API listens beyond loopback
    std::optional<RateLimit> rateLimit;
    std::string certCacheDir;
    std::string listDir;
    std::vector<std::string> allowedHosts;
    std::string syncFrom;  // non-empty: this daemon is a replica
    std::string syncToken;
    std::vector<std::string> relayFallbacks;
    std::vector<std::string> defaultUpstreams;  // before normalisation
};

Derived derive(const Config& c);

// The late check of -advertise: a loopback API cannot be reached by what
// Bonjour announces. The fatal message, or nothing when the setting is sound.
std::optional<std::string> advertiseError(const Config& c, const Derived& d);

}  // namespace wardlet::wardletd
