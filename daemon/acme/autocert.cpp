#include "acme/autocert.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "acme/challenge_cert.hpp"
#include "base/file_io.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"

namespace wardlet::acme {
namespace {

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

AutocertSource::AutocertSource(AutocertConfig config)
    : config_(std::move(config)), renewer_([this](std::stop_token stop) { renewLoop(stop); }) {}

AutocertSource::~AutocertSource() = default;

std::chrono::system_clock::time_point AutocertSource::renewAt(const net::CertifiedKey& k) const {
    return std::chrono::system_clock::from_time_t(k.NotAfter()) - config_.renewBefore;
}

// The certificate in memory, or the one the cache directory holds (read once).
std::shared_ptr<const net::CertifiedKey> AutocertSource::cached() {
    std::lock_guard lock(mu_);
    if (!current_ && !cacheRead_) {
        cacheRead_ = true;
        const auto path = std::filesystem::path(config_.cacheDir) / config_.host;
        if (auto text = readAll(path)) {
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

Result<std::shared_ptr<const net::CertifiedKey>> AutocertSource::obtain() {
    // Holding issueMu_.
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
    auto issued = client_->Obtain(config_.host);
    if (!issued) return fail(issued.error());
    const std::string file = issued->keyPem + issued->chainPem;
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

// Sleeps until the certificate in hand is due, renews it, and so on. The
// clock may jump (a suspended machine, a test's clock), so it is read again at
// least every checkEvery; a failed renewal is tried again after that long.
void AutocertSource::renewLoop(std::stop_token stop) {
    for (;;) {
        std::chrono::nanoseconds wait = config_.checkEvery;
        if (auto cur = cached()) {
            const auto left = renewAt(*cur) - config_.clock->Now();
            if (left <= std::chrono::nanoseconds::zero()) {
                std::lock_guard issue(issueMu_);
                if (auto k = obtain(); !k)
                    base::logf("acme: renew certificate for {}: {}", config_.host,
                               k.error().message());
            } else {
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
            }
        }
        std::unique_lock lock(renewMu_);
        wake_.wait_for(lock, stop, wait, [this] { return rescheduled_; });
        if (stop.stop_requested()) return;
        rescheduled_ = false;
    }
}

// A first certificate: the renewal is timed from it.
void AutocertSource::reschedule() {
    {
        std::lock_guard lock(renewMu_);
        rescheduled_ = true;
    }
    wake_.notify_all();
}

Status AutocertSource::Select(SSL* ssl) {
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (!sni || base::toLower(sni) != base::toLower(config_.host))
        return fail(std::string("acme: server name not allowed: ") + (sni ? sni : "(none)"));
    if (alpnOf(ssl) == kAcmeTlsProtocol) {
        std::lock_guard lock(mu_);
        if (!challenge_) return fail("acme: no challenge pending");
        return challenge_->Use(ssl);
    }
    const auto usable = [this](const std::shared_ptr<const net::CertifiedKey>& k) {
        return k && config_.clock->Now() < std::chrono::system_clock::from_time_t(k->NotAfter());
    };
    if (auto cur = cached(); usable(cur)) return cur->Use(ssl);
    std::unique_lock issue(issueMu_, std::try_to_lock);
    if (!issue) return fail("acme: certificate being obtained");
    if (auto cur = cached(); usable(cur)) return cur->Use(ssl);
    auto k = obtain();
    if (!k) {
        base::logf("acme: obtain certificate for {}: {}", config_.host, k.error().message());
        return fail(k.error());
    }
    reschedule();
    return (*k)->Use(ssl);
}

}  // namespace wardlet::acme
