/*
 * Binds each command-line flag to its field in Flags and gives it a default, taken from a WARDLET_
 * variable where one is named and otherwise fixed. Parsing comes afterwards and overwrites those
 * defaults, so the command line wins over the environment and the environment over the built-in
 * value. The FlagSet keeps pointers to the fields, so the Flags object must stay in place while
 * the set is used. Values are stored as given; lists stay single strings and words such as modes
 * are not checked at this stage.
 */
#include "wardletd/flags.hpp"

namespace wardlet::wardletd {

using namespace std::chrono_literals;

// The environment lookups are arguments of the calls, so they run while the flags are being
// defined, before any command line is parsed. A new setting needs a field in Flags and a call
// here.
void defineFlags(FlagSet& fs, Flags& f, const EnvDefaults& e, const std::string& hostName) {
    fs.String(&f.dns, "dns", e.env("WARDLET_DNS", ":53"), "DNS listen address");
    // The built-in address is loopback, so other machines reach the dashboard only after an
    // address is chosen for them.
    fs.String(&f.http, "http", e.env("WARDLET_HTTP", "127.0.0.1:8553"),
              "dashboard/API listen address");
    // A string flag takes any text, so a word outside these three passes parsing and has to be
    // caught later.
    fs.String(&f.mode, "mode", e.env("WARDLET_MODE", "auto"),
              "operating mode: auto | standalone | server");
    fs.String(&f.data, "data", e.env("WARDLET_DATA", "/Library/Application Support/Wardlet"),
              "data directory");
    fs.String(&f.upstream, "upstream", e.env("WARDLET_UPSTREAM", "1.1.1.1:53,9.9.9.9:53"),
              "comma-separated upstream resolvers (ip:port, or https://host/path for "
              "DNS-over-HTTPS)");
    fs.Bool(&f.debug, "debug", e.envBool("WARDLET_DEBUG"),
            "enable debug mode and local dev origins");
    // The default is a plain false with no variable behind it, so the environment cannot supply
    // it. The same holds for -pf and -relay.
    fs.Bool(&f.sysdns, "sysdns", false,
            "point macOS network services at this resolver (needs root)");
    fs.Bool(&f.pf, "pf", false,
            "redirect :53 -> -pf-port with pf instead of binding :53 (needs root)");
    // Above 1023, so binding it does not need the privilege that port 53 traditionally does.
    fs.Int(&f.pfPort, "pf-port", 5300, "unprivileged DNS port used with -pf");
    fs.String(&f.pfLanIf, "pf-lan-if", "",
              "with -pf: also serve LAN clients on this interface (e.g. en0)");
    fs.Int(&f.retainDays, "retain-days", 30, "days of query log to keep");
    // Duration flags need a unit: "-list-refresh 12h" works, while a bare "86400" is a parse
    // error. Only 0 may stand alone.
    fs.Duration(&f.listRefresh, "list-refresh", e.envDuration("WARDLET_LIST_REFRESH", 24h),
                "how often to refresh enabled blocklists and categories");
    // An explicit "-category-catalog-url=" stores an empty string instead of falling back to the
    // built-in address.
    fs.String(&f.categoryCatalogURL, "category-catalog-url",
              e.env("WARDLET_CATEGORY_CATALOG_URL", kDefaultCatalogURL),
              "optional URL to a remote category catalog.json manifest");
    fs.String(&f.token, "token", e.env("WARDLET_TOKEN", ""),
              "API token (when empty: loaded from, or created in, \"api-token\" in the data directory)");
    fs.Bool(&f.advertise, "advertise", e.envBool("WARDLET_ADVERTISE"),
            "announce this server on the LAN via Bonjour (_wardlet._tcp)");
    fs.Int(&f.dnsPublicPort, "dns-public-port", e.envInt("WARDLET_DNS_PUBLIC_PORT"),
           "DNS port clients should use when it differs from the listen port (containers with "
           "published ports)");
    // envIntOr carries the built-in value in the call, as here with 10000; the integer flags using
    // envInt name none.
    fs.Int(&f.pageCountCap, "page-count-cap", e.envIntOr("WARDLET_PAGE_COUNT_CAP", 10000),
           "query log: count at most this many matches for searches and filters (unfiltered "
           "totals are always exact)");
    // A plain integer in milliseconds, so "150" is valid and "150ms" is not, unlike the duration
    // flags.
    fs.Int(&f.slowMs, "slow-ms", e.envIntOr("WARDLET_SLOW_MS", 150),
           "log DNS queries slower than this many ms (0 = off)");
    fs.Duration(&f.stale, "stale", e.envDuration("WARDLET_STALE", 1h),
                "serve expired answers for this long while refreshing them in the background "
                "(0 = off)");
    fs.Int(&f.dnsWorkers, "dns-workers", e.envIntOr("WARDLET_DNS_WORKERS", 4),
           "background workers for async cache and log writes");
    fs.Int(&f.dnsQueue, "dns-queue", e.envIntOr("WARDLET_DNS_QUEUE", 8192),
           "buffer size for async DNS post-query worker queue");
    // By the automatic rule, 4 CPUs on Unix give 4 listeners and 16 give 8.
    fs.Int(&f.dnsListeners, "dns-listeners", e.envInt("WARDLET_DNS_LISTENERS"),
           "SO_REUSEPORT UDP listeners (0 = auto: min(NumCPU, 8) on Unix, 1 on Windows)");
    // The one boolean whose built-in value is true. Turn it off with "-log-queries=false"; with a
    // space, "false" is not taken as the value, the flag stays true and parsing stops there.
    fs.Bool(&f.logQueries, "log-queries", e.envBoolOr("WARDLET_LOG_QUERIES", true),
            "persist DNS query logs to SQLite (disable on high-QPS stateless edge nodes)");
    fs.Int(&f.rateLimitQPS, "rate-limit-qps", e.envInt("WARDLET_RATE_LIMIT_QPS"),
           "optional per-client-IP DNS rate limit in QPS (0 = disabled)");
    // With -rate-limit-qps 50 and this left at 0, the burst is 100.
    fs.Int(&f.rateLimitBurst, "rate-limit-burst", e.envInt("WARDLET_RATE_LIMIT_BURST"),
           "per-client-IP DNS burst size (0 = 2x rate-limit-qps)");
    fs.Int(&f.maxUpstreamInflight, "max-upstream-inflight",
           e.envIntOr("WARDLET_MAX_UPSTREAM_INFLIGHT", 1024),
           "max concurrent upstream DNS cache-miss lookups (0 = unlimited)");
    // Zero means none here, whereas for -max-upstream-inflight just above it means no limit.
    fs.Int(&f.autoBlockMaxRules, "autoblock-max-rules", e.envIntOr("WARDLET_AUTOBLOCK_MAX_RULES", 10000),
           "keep at most this many automatic deny rules of the threat engine, and as many dynamic "
           "ad hosts in memory; the oldest go first (0 = none)");
    fs.String(&f.enroll, "enroll", e.env("WARDLET_ENROLL", "auto"),
              "how clients get a token: auto | approve | off");
    // The caller's host name may be empty when the system could not supply it, which leaves this
    // default empty too.
    fs.String(&f.name, "name", e.env("WARDLET_NAME", hostName), "server name shown to clients");
    fs.Bool(&f.relay, "relay", false,
            "Mac client mode: forward 127.0.0.1:53 to a discovered Wardlet server\n"
            "(WARDLET_RELAY_PROBE: where a pf redirect is checked from, host:port, default 127.0.0.1:53)");
    // Separate from -dns: the relay role is started with this address, so setting -dns does not
    // move the relay.
    fs.String(&f.relayDNS, "relay-dns", "127.0.0.1:53", "relay mode: DNS listen address");
    fs.String(&f.relayControl, "relay-control", "127.0.0.1:8053",
              "relay mode: control API (token protected)");
    // The same two resolvers as the built-in -upstream value, but written out again, so changing
    // one leaves the other.
    fs.String(&f.fallback, "fallback", "1.1.1.1:53,9.9.9.9:53",
              "relay mode: resolvers used while the server is unreachable");
    fs.String(&f.config, "config", "", "path to config.json");
    fs.Bool(&f.doh, "doh", e.envBool("WARDLET_DOH"),
            "enable DNS-over-HTTPS (RFC 8484) on -doh-addr");
    fs.String(&f.dohAddr, "doh-addr", e.env("WARDLET_DOH_ADDR", ":8443"),
              "DNS-over-HTTPS listen address");
    fs.String(&f.dohCert, "doh-cert", e.env("WARDLET_DOH_CERT", ""),
              "DNS-over-HTTPS: TLS certificate PEM path (unused with -doh-autocert-domain)");
    fs.String(&f.dohKey, "doh-key", e.env("WARDLET_DOH_KEY", ""),
              "DNS-over-HTTPS: TLS key PEM path (unused with -doh-autocert-domain)");
    // The certificate authority connects to port 443 for this challenge, so with the default
    // -doh-addr of :8443 something must forward 443 to it.
    fs.String(&f.dohAutocertDomain, "doh-autocert-domain", e.env("WARDLET_DOH_AUTOCERT_DOMAIN", ""),
              "DNS-over-HTTPS: public hostname to auto-issue a Let's Encrypt cert for via "
              "TLS-ALPN-01 (needs -doh-addr reachable as this host's :443)");
    // The default stays empty because -data is not final until parsing is done; a path built here
    // would miss a directory given on the command line.
    fs.String(&f.dohAutocertCacheDir, "doh-autocert-cache-dir",
              e.env("WARDLET_DOH_AUTOCERT_CACHE_DIR", ""),
              "DNS-over-HTTPS: where autocert caches issued certs (default: <data>/autocert)");
    // A client can send this header with any content, so it identifies the client only when a
    // proxy in front sets it.
    fs.Bool(&f.dohTrustXFF, "doh-trust-xff", e.envBool("WARDLET_DOH_TRUST_XFF"),
            "DNS-over-HTTPS: trust X-Forwarded-For for client IP (only behind a trusted reverse "
            "proxy)");
    fs.String(&f.syncFrom, "sync-from", e.env("WARDLET_SYNC_FROM", ""),
              "HA replica mode: Primary server base URL to sync rules/lists/categories from "
              "(e.g. http://192.168.1.10:8553)");
    // One flag with two meanings: on the primary it is the token to accept, on a replica the token
    // to present.
    fs.String(&f.syncToken, "sync-token", e.env("WARDLET_SYNC_TOKEN", ""),
              "HA sync bearer token (on Primary: dedicated read-only sync token; on Replica: "
              "token for Primary)");
    fs.Duration(&f.syncInterval, "sync-interval", e.envDuration("WARDLET_SYNC_INTERVAL", 30s),
                "HA replica sync poll interval");
    fs.String(&f.allowedHosts, "allowed-hosts", e.env("WARDLET_ALLOWED_HOSTS", ""),
              "comma-separated extra HTTP Host headers allowed (e.g. "
              "wardlet.example.com,*.example.com)");
    fs.Bool(&f.metricsPublic, "metrics-public", e.envBool("WARDLET_METRICS_PUBLIC"),
            "allow unauthenticated Prometheus scraping of GET /metrics (default requires admin "
            "or sync token when API token is set)");
}

}  // namespace wardlet::wardletd
