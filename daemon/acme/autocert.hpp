#pragma once

// Certificates for one host name from an ACME certificate authority, kept in a
// cache directory and renewed before they expire.
//
// Threading: Select runs on TLS I/O threads and never issues: a handshake that
// finds no usable certificate asks the source's own thread for one and fails
// at once, as do the handshakes after it until the certificate is there. That
// thread also renews the certificate once it is within `renewBefore` of its
// end (it is presented meanwhile): it sleeps until then, looking at the clock
// again at least every `checkEvery`. A failed issuance waits `firstRetry`
// before the next try, twice as long after each further failure up to
// `maxRetry`; a success resets the wait. So no client, however many
// handshakes it makes, costs the authority more than one order per wait.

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
    std::chrono::seconds firstRetry{60};
    std::chrono::seconds maxRetry{3600};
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
    bool usable(const std::shared_ptr<const net::CertifiedKey>& k) const;
    Result<std::shared_ptr<const net::CertifiedKey>> obtain();
    void renewLoop(std::stop_token stop);
    // Issues (or renews) when due and not waiting after a failure; how long
    // the thread may sleep after.
    std::chrono::nanoseconds issueIfDue();
    void want();
    std::chrono::system_clock::time_point renewAt(const net::CertifiedKey& k) const;

    const AutocertConfig config_;
    std::mutex mu_;  // guards the three below
    std::shared_ptr<const net::CertifiedKey> current_;
    std::shared_ptr<const net::CertifiedKey> challenge_;
    bool cacheRead_ = false;
    // Only the source's thread issues; these are its own.
    std::unique_ptr<AccountKey> account_;
    std::unique_ptr<Client> client_;
    int failures_ = 0;  // in a row
    std::chrono::system_clock::time_point retryAt_{};
    std::mutex renewMu_;  // guards the two below
    bool wanted_ = false;       // a handshake found no usable certificate
    bool rescheduled_ = false;  // look again now
    std::condition_variable_any wake_;
    std::jthread renewer_;  // last: stopped and joined before the members it uses go
};

}  // namespace wardlet::acme
