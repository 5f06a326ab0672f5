#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "wardletd/env_defaults.hpp"
#include "wardletd/flag_set.hpp"

namespace wardlet::wardletd {

inline constexpr const char* kDefaultCatalogURL = "https://dl.wardlet.dev/lists/catalog.json";

// One value per flag of wardletd, fixed once start-up has read its configuration.
struct Flags {
    std::string dns;
    std::string http;
    std::string mode;
    std::string data;
    std::string upstream;
    bool debug = false;
    bool sysdns = false;
    bool pf = false;
    std::int64_t pfPort = 0;
    std::string pfLanIf;
    std::int64_t retainDays = 0;
    std::chrono::nanoseconds listRefresh{};
    std::string categoryCatalogURL;
    std::string token;
    bool advertise = false;
    std::int64_t dnsPublicPort = 0;
    std::int64_t pageCountCap = 0;
    std::int64_t slowMs = 0;
    std::chrono::nanoseconds stale{};
    std::int64_t dnsWorkers = 0;
    std::int64_t dnsQueue = 0;
    std::int64_t dnsListeners = 0;
    bool logQueries = false;
    std::int64_t rateLimitQPS = 0;
    std::int64_t rateLimitBurst = 0;
    std::int64_t maxUpstreamInflight = 0;
    std::int64_t autoBlockMaxRules = 0;
    std::string enroll;
    std::string name;
    bool relay = false;
    std::string relayDNS;
    std::string relayControl;
    std::string fallback;
    std::string config;
    bool doh = false;
    std::string dohAddr;
    std::string dohCert;
    std::string dohKey;
    std::string dohAutocertDomain;
    std::string dohAutocertCacheDir;
    bool dohTrustXFF = false;
    std::string syncFrom;
    std::string syncToken;
    std::chrono::nanoseconds syncInterval{};
    std::string allowedHosts;
    bool metricsPublic = false;
};

// Defines every flag on fs, writing into flags, with its default taken from the
// environment where it has a variable. hostName is the default of -name.
void defineFlags(FlagSet& fs, Flags& flags, const EnvDefaults& env, const std::string& hostName);

}  // namespace wardlet::wardletd
