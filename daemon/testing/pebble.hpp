#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace wardlet::testing {

class FakeUpstream;

// Has `dns` answer every A question with 127.0.0.1 and other types with no
// records: how pebble finds the test's listener by name.
void ResolveToLoopback(FakeUpstream& dns);

// Debian's pebble, a small ACME certificate authority, for tests on 127.0.0.1:
// no sleeps before validation, no refused nonces, its HTTPS certificate made
// by the test, names resolved through the test's own DNS server, and
// TLS-ALPN-01 validated on `tlsPort`. Killed when destroyed.
class Pebble {
  public:
    // Why it cannot run here (the binary is missing); nothing when it can.
    static std::optional<std::string> Unsupported();
    // Starts it with its files in `dir` and returns once its directory answers.
    static Result<std::unique_ptr<Pebble>> Start(const std::filesystem::path& dir,
                                                 std::uint16_t tlsPort,
                                                 const std::string& dnsServer);
    ~Pebble();
    Pebble(const Pebble&) = delete;
    Pebble& operator=(const Pebble&) = delete;

    // A loopback port free at the moment of asking, for the listener that
    // pebble is to validate on.
    static std::uint16_t FreePort();

    std::string DirectoryURL() const;
    // Trust for pebble's own HTTPS server.
    const std::string& CAFile() const { return caFile_; }
    // The root that signs the certificates pebble issues (new at each start).
    Result<std::string> IssuingRoot() const;

  private:
    Pebble() = default;

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t managementPort_ = 0;
    std::string caFile_;
};

}  // namespace wardlet::testing
