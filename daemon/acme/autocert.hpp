#pragma once

// Certificates for one host name from an ACME certificate authority, kept in a
// cache directory and renewed before they expire.
//
// Threading: Select runs on TLS I/O threads. The first handshake that finds no
// usable certificate obtains one while it waits (holding one I/O thread; the
// challenge handshakes of the authority need another); handshakes arriving
// meanwhile fail at once. A thread of the source's own renews the certificate
// once it is within `renewBefore` of its end (it is presented meanwhile): it
// sleeps until then, looking at the clock again at least every `checkEvery`,
// and after a failed attempt tries again `checkEvery` later.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "acme/client.hpp"
#include "base/clock.hpp"
#include "net/certified_key.hpp"
#include "net/tls.hpp"

namespace wardlet::acme {

inline constexpr std::string_view kAcmeTlsProtocol = "acme-tls/1";
inline constexpr std::string_view kLetsEncryptDirectory =
    "https://acme-v02.api.letsencrypt.org/directory";

struct AutocertConfig {
    std::string host;          // the only server name allowed
    std::string cacheDir;      // account key and certificates, files 0600
    std::string directoryURL;  // of the certificate authority
    std::string caFile;        // extra trust for the authority's server; empty: the system's
    std::chrono::hours renewBefore{30 * 24};
    std::chrono::milliseconds checkEvery{std::chrono::hours(1)};
    const base::Clock* clock = &base::systemClock();
};

class AutocertSource final : public net::CertificateSource {
  public:
    explicit AutocertSource(AutocertConfig config);
    ~AutocertSource() override;  // waits for a renewal in progress
    AutocertSource(const AutocertSource&) = delete;
    AutocertSource& operator=(const AutocertSource&) = delete;

    Status Select(SSL* ssl) override;

  private:
    std::shared_ptr<const net::CertifiedKey> cached();
    Result<std::shared_ptr<const net::CertifiedKey>> obtain();
    void renewLoop(std::stop_token stop);
    void reschedule();
    std::chrono::system_clock::time_point renewAt(const net::CertifiedKey& k) const;

    const AutocertConfig config_;
    std::mutex mu_;  // guards the three below
    std::shared_ptr<const net::CertifiedKey> current_;
    std::shared_ptr<const net::CertifiedKey> challenge_;
    bool cacheRead_ = false;
    std::mutex issueMu_;  // one issuance at a time; guards the two below
    std::unique_ptr<AccountKey> account_;
    std::unique_ptr<Client> client_;
    std::mutex renewMu_;  // guards the one below
    bool rescheduled_ = false;
    std::condition_variable_any wake_;
    std::jthread renewer_;  // last: stopped and joined before the members it uses go
};

}  // namespace wardlet::acme
