/*
 * Serves one host's certificate to TLS handshakes while a background thread obtains and renews it.
 * Select reads the certificate through cached() and, if it is not usable, sets a flag with want()
 * that wakes renewLoop; issueIfDue then decides whether obtain() may run. During an order the
 * challenge certificate is passed to Select through challenge_. mu_ guards what handshakes present
 * and renewMu_ the wake-up flags, and the two are not held together.
 */
#include "acme/autocert.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "acme/challenge_cert.hpp"
#include "base/duration.hpp"
#include "base/file_io.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"

namespace wardlet::acme {
namespace {

// Shares the cache directory with the certificate file, which is named after the host; DNS host
// names contain no '+', so the two do not collide.
constexpr const char* kAccountFile = "acme_account+key";

Result<std::string> readAll(const std::filesystem::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(base::sysError("open", path, errno));
    return base::readFd(fd.get(), path);
}

std::string alpnOf(SSL* ssl) {
    const unsigned char* p = nullptr;
    unsigned int n = 0;
    SSL_get0_alpn_selected(ssl, &p, &n);
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

// The thread starts inside this initializer list. That works because renewer_ is declared last, so
// the members renewLoop uses are already built.
AutocertSource::AutocertSource(AutocertConfig config)
    : config_(std::move(config)), renewer_([this](std::stop_token stop) { renewLoop(stop); }) {}

AutocertSource::~AutocertSource() = default;

// With the default 30 days, a certificate valid for 90 days is due from day 60. A renewBefore
// longer than the lifetime makes it due at once.
std::chrono::system_clock::time_point AutocertSource::renewAt(const net::CertifiedKey& k) const {
    return std::chrono::system_clock::from_time_t(k.NotAfter()) - config_.renewBefore;
}

// The certificate in memory, or the one the cache directory holds (read once).
std::shared_ptr<const net::CertifiedKey> AutocertSource::cached() {
    std::lock_guard lock(mu_);
    if (!current_ && !cacheRead_) {
        // Set before the read, so a missing or malformed file is not read again on every
        // handshake.
        cacheRead_ = true;
        const auto path = std::filesystem::path(config_.cacheDir) / config_.host;
        if (auto text = readAll(path)) {
            // The file holds the private key followed by the chain, so the same text serves as
            // both arguments.
            auto k = net::CertifiedKey::FromPem(*text, *text, path.string());
            if (k) {
                current_ = std::move(*k);
            } else {
                base::logf("acme: ignoring cached certificate: {}", k.error().message());
            }
        }
    }
    return current_;
}

// On the source's thread only.
Result<std::shared_ptr<const net::CertifiedKey>> AutocertSource::obtain() {
    // client_ is set last, so a failed directory or key step leaves it null and the next try
    // repeats the setup.
    if (!client_) {
        if (auto st = base::makeDirs(config_.cacheDir, 0700); !st) return fail(st.error());
        auto key = AccountKey::LoadOrCreate(
            (std::filesystem::path(config_.cacheDir) / kAccountFile).string());
        if (!key) return fail(key.error());
        account_ = std::move(*key);
        client_ = std::make_unique<Client>(ClientConfig{
            .directoryURL = config_.directoryURL,
            .caFile = config_.caFile,
            .key = *account_,
            .Present = [this](const std::string& host, const std::string& keyAuth) -> Status {
                auto cert = MakeChallengeCert(host, keyAuth);
                if (!cert) return fail(cert.error());
                std::lock_guard lock(mu_);
                challenge_ = std::move(*cert);
                return {};
            },
            .Withdraw =
                [this](const std::string&) {
                    std::lock_guard lock(mu_);
                    challenge_.reset();
                },
        });
    }
    // mu_ must be free during this call: Present and Withdraw lock it, and so does Select when it
    // answers the authority's validation handshake.
    auto issued = client_->Obtain(config_.host);
    if (!issued) return fail(issued.error());
    const std::string file = issued->keyPem + issued->chainPem;
    // The pair is parsed before it is written, so one that does not load cannot replace the cached
    // file. If the write fails, current_ keeps the old certificate and the attempt counts as
    // failed.
    auto k = net::CertifiedKey::FromPem(file, file, "issued certificate");
    if (!k) return fail(k.error());
    const auto path = std::filesystem::path(config_.cacheDir) / config_.host;
    if (auto st = base::writeFileAtomic(path, file, 0600); !st) return fail(st.error());
    {
        std::lock_guard lock(mu_);
        current_ = *k;
    }
    const std::time_t end = (*k)->NotAfter();
    char until[32];
    std::strftime(until, sizeof until, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&end));
    base::logf("acme: certificate for {} obtained, valid until {}", config_.host, until);
    return k;
}

// A null pointer or a certificate at or past its end is unusable; one that is merely due for
// renewal still counts as usable.
bool AutocertSource::usable(const std::shared_ptr<const net::CertifiedKey>& k) const {
    return k && config_.clock->Now() < std::chrono::system_clock::from_time_t(k->NotAfter());
}

std::chrono::nanoseconds AutocertSource::issueIfDue() {
    std::chrono::nanoseconds wait = config_.checkEvery;
    const auto now = config_.clock->Now();
    const auto cur = cached();
    bool due = false;
    if (usable(cur)) {
        const auto left = renewAt(*cur) - now;
        due = left <= std::chrono::nanoseconds::zero();
        if (!due) wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    } else {
        std::lock_guard lock(renewMu_);
        // Without a usable certificate an order needs a handshake to have asked for it, so a host
        // nobody connects to orders nothing.
        due = wanted_;
    }
    if (!due) return wait;
    if (now < retryAt_) return std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(retryAt_ - now));
    if (auto k = obtain(); k) {
        failures_ = 0;
        retryAt_ = {};
        std::lock_guard lock(renewMu_);
        wanted_ = false;
        return std::chrono::nanoseconds::zero();  // time the renewal from the new one
    } else {
        // With the defaults the delays run 60 s, 120 s, 240 s and so on; the seventh would be 3840
        // s and is cut to 3600 s. Capping the exponent at 30 keeps the shift from overflowing
        // after many failures.
        const auto delay = std::min<std::chrono::seconds>(config_.firstRetry * (1LL << std::min(failures_, 30)),
                                                          config_.maxRetry);
        ++failures_;
        // The clock is read again because the attempt itself may have taken long.
        retryAt_ = config_.clock->Now() + delay;
        base::logf("acme: {} certificate for {}: {} (next try in {})", cur ? "renew" : "obtain", config_.host,
                   k.error().message(), base::formatDuration(delay));
    }
    return std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(retryAt_ - config_.clock->Now()));
}

// Sleeps until the certificate in hand is due or a handshake wants one, and
// issues. The clock may jump (a suspended machine, a test's clock), so it is
// read again at least every checkEvery.
void AutocertSource::renewLoop(std::stop_token stop) {
    for (;;) {
        const auto wait = issueIfDue();
        std::unique_lock lock(renewMu_);
        // The predicate catches a want() that came while issueIfDue was running, when nobody was
        // waiting for the notification. A stop request also ends the wait.
        wake_.wait_for(lock, stop, wait, [this] { return rescheduled_; });
        if (stop.stop_requested()) return;
        rescheduled_ = false;
    }
}

void AutocertSource::want() {
    {
        std::lock_guard lock(renewMu_);
        // Only the first handshake wakes the thread. The flag stays set until an issuance
        // succeeds, so retries go on after a failure without further handshakes.
        if (wanted_) return;
        wanted_ = rescheduled_ = true;
    }
    wake_.notify_all();
}

Status AutocertSource::Select(SSL* ssl) {
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (!sni || base::toLower(sni) != base::toLower(config_.host))
        return fail(std::string("acme: server name not allowed: ") + (sni ? sni : "(none)"));
    // Checked before the normal certificate, because during a renewal the old one is still usable
    // but the validator must see the challenge.
    if (alpnOf(ssl) == kAcmeTlsProtocol) {
        std::lock_guard lock(mu_);
        if (!challenge_) return fail("acme: no challenge pending");
        return challenge_->Use(ssl);
    }
    if (auto cur = cached(); usable(cur)) return cur->Use(ssl);
    want();
    return fail("acme: certificate being obtained");
}

}  // namespace wardlet::acme
