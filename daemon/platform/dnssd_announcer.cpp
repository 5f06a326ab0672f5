/*
 * Announces a service through the system's DNS-SD library and keeps the announcement until it is
 * withdrawn. Register encodes the text records, starts a registration and waits on the calling
 * thread for the daemon's first reply, which decides between success and failure. After a success
 * a background thread serves later replies and passes errors to the configured handler. A step
 * that fails returns an error, and the destructors release whatever had been set up by then.
 */
#include "platform/dnssd_announcer.hpp"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/duration.hpp"
#include "base/file_io.hpp"
#include "base/strings.hpp"
#include "platform/dnssd_compat.hpp"
#include "platform/dnssd_error.hpp"

namespace wardlet::platform {
namespace {

using Steady = std::chrono::steady_clock;

Error callError(std::string_view call, int err) {
    return Error(fmt::format("{}: {}", call, std::strerror(err)));
}

// Created without a buffer, so the library allocates the storage and the destructor has to free
// it. A copy would free it twice, hence no copying.
class TxtRecord {
  public:
    TxtRecord() { TXTRecordCreate(&ref_, 0, nullptr); }
    ~TxtRecord() { TXTRecordDeallocate(&ref_); }
    TxtRecord(const TxtRecord&) = delete;
    TxtRecord& operator=(const TxtRecord&) = delete;

    // "key=value", or "key" alone for a key without a value.
    Status Add(std::string_view record) {
        // The first equals sign splits the record: "path=a=b" has the key "path" and the value
        // "a=b". Without one, substr takes the whole record as the key.
        std::size_t eq = record.find('=');
        std::string key(record.substr(0, eq));
        DNSServiceErrorType e;
        if (eq == std::string_view::npos) {
            // A null value means the key stands alone. "key=" takes the other branch, with a
            // non-null pointer and size 0, and is announced with an empty value.
            e = TXTRecordSetValue(&ref_, key.c_str(), 0, nullptr);
        } else {
            std::string_view value = record.substr(eq + 1);
            // The length is passed as one byte, so 256 would wrap to 0 without this check.
            if (value.size() > 255)
                return fail(
                    fmt::format("TXT record {}: value longer than 255 bytes", base::quote(record)));
            e = TXTRecordSetValue(&ref_, key.c_str(), static_cast<std::uint8_t>(value.size()),
                                  value.data());
        }
        if (e != kDNSServiceErr_NoError)
            return fail(Error::wrap(fmt::format("TXT record {}", base::quote(record)),
                                    dnssdError("TXTRecordSetValue", e)));
        return {};
    }

    std::uint16_t size() const { return TXTRecordGetLength(&ref_); }
    const void* bytes() const { return TXTRecordGetBytesPtr(&ref_); }

  private:
    TXTRecordRef ref_;
};

// Threads: Register's caller serves the daemon's replies until the first one
// settles the registration, then hands the reference to the registration's own
// thread. Withdraw, on the owner's thread, closes the wake pipe and joins that
// thread before deallocating, so no two threads ever use the reference at once.
class DnssdRegistration final : public Registration {
  public:
    // onError runs on the thread that serves replies. It must not withdraw or destroy the
    // registration from there, since the thread would then join itself.
    explicit DnssdRegistration(std::function<void(const Error&)> onError)
        : onError_(std::move(onError)) {}
    ~DnssdRegistration() override { Withdraw(); }
    DnssdRegistration(const DnssdRegistration&) = delete;
    DnssdRegistration& operator=(const DnssdRegistration&) = delete;

    Status Start(const ServiceInfo& info, const TxtRecord& txt, std::chrono::milliseconds timeout) {
        // The library keeps this as the context for onReply, so the object must stay at its
        // address while the reference lives. The port goes in network byte order.
        DNSServiceErrorType e = DNSServiceRegister(
            &ref_, 0, kDNSServiceInterfaceIndexAny, info.name.c_str(), info.type.c_str(),
            info.domain.c_str(), nullptr, htons(info.port), txt.size(), txt.bytes(), onReply, this);
        if (e != kDNSServiceErr_NoError) {
            // A failed call leaves no usable reference, and null keeps Withdraw from deallocating
            // one.
            ref_ = nullptr;
            return fail(dnssdError("DNSServiceRegister", e));
        }
        // A failure here leaves ref_ set; the destructor deallocates it through Withdraw.
        if (auto s = awaitReply(timeout); !s) return s;
        return startThread();
    }

    void Withdraw() override {
        // Not joinable when Start failed before the thread ran or when Withdraw has already joined
        // it, so a second call passes through both blocks without effect.
        if (thread_.joinable()) {
            wakeWrite_.reset();  // the end of the pipe wakes the thread
            thread_.join();
        }
        if (ref_ != nullptr) {
            DNSServiceRefDeallocate(ref_);
            ref_ = nullptr;
        }
    }

  private:
    // Called from inside DNSServiceProcessResult, on the thread that called it. The first reply is
    // stored for awaitReply to judge; a later one matters if it carries an error, which goes to
    // the handler.
    static void DNSSD_API onReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error,
                                  const char*, const char*, const char*, void* context) {
        auto* self = static_cast<DnssdRegistration*>(context);
        if (!self->replied_) {
            self->replied_ = true;
            self->error_ = error;
        } else if (error != kDNSServiceErr_NoError) {
            self->report(dnssdError("DNSServiceRegister", error));
        }
    }

    // Serves the daemon's replies on the calling thread until the first one
    // settles the registration.
    Status awaitReply(std::chrono::milliseconds timeout) {
        Steady::time_point deadline = Steady::now() + timeout;
        // The socket belongs to the library and is closed by deallocating the reference, so it is
        // not wrapped in an owner here.
        pollfd p{DNSServiceRefSockFD(ref_), POLLIN, 0};
        if (p.fd < 0) return fail("DNSServiceRefSockFD: no socket");
        while (!replied_) {
            // Worked out again on each pass, so signals do not stretch the limit. Rounding up
            // keeps the last part of a millisecond from becoming a zero wait.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
            if (left.count() <= 0)
                return fail(fmt::format("DNSServiceRegister: no reply within {}",
                                        base::formatDuration(timeout)));
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno != EINTR) return fail(callError("poll", errno));
            if (n <= 0) continue;
            if (auto e = DNSServiceProcessResult(ref_); e != kDNSServiceErr_NoError)
                return fail(dnssdError("DNSServiceProcessResult", e));
        }
        if (error_ != kDNSServiceErr_NoError) return fail(dnssdError("DNSServiceRegister", error_));
        return {};
    }

    Status startThread() {
        int fds[2];
        if (::pipe(fds) != 0) return fail(callError("pipe", errno));
        // Owned from here on, so both ends are closed with the object even if the thread cannot be
        // started.
        wakeRead_.emplace(fds[0]);
        wakeWrite_.emplace(fds[1]);
        // Not inherited by child processes, which would keep the write end open.
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        // std::thread reports failure by throwing; it is turned into a Status like the other
        // failures of Start.
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error& e) {
            return fail(fmt::format("start thread: {}", e.what()));
        }
        return {};
    }

    // Serves later replies until the wake pipe closes.
    void serve() {
        pollfd p[2] = {{DNSServiceRefSockFD(ref_), POLLIN, 0}, {wakeRead_->get(), POLLIN, 0}};
        for (;;) {
            // No time limit is needed, because closing the write end of the pipe ends the wait.
            int n = ::poll(p, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                report(callError("poll", errno));
                return;
            }
            // Closing the pipe shows as a hang-up, not necessarily as POLLIN, so any event counts.
            // It is tested before the socket, so a withdrawal comes ahead of replies still
            // waiting.
            if (p[1].revents != 0) return;
            if (p[0].revents == 0) continue;
            if (auto e = DNSServiceProcessResult(ref_); e != kDNSServiceErr_NoError) {
                report(dnssdError("DNSServiceProcessResult", e));
                // The thread ends but stays joinable, so Withdraw still joins it and frees the
                // reference.
                return;
            }
        }
    }

    void report(const Error& e) const {
        // The handler is optional; calling an empty std::function would throw.
        if (onError_) onError_(e);
    }

    std::function<void(const Error&)> onError_;
    DNSServiceRef ref_ = nullptr;
    // No lock is needed: awaitReply is done with both reply fields before the thread starts, and
    // starting a thread makes earlier writes visible to it.
    bool replied_ = false;  // written by whichever thread serves replies
    DNSServiceErrorType error_ = kDNSServiceErr_NoError;
    std::optional<base::UniqueFd> wakeRead_;
    std::optional<base::UniqueFd> wakeWrite_;
    std::thread thread_;
};

}  // namespace

DnssdAnnouncer::DnssdAnnouncer(Config config) : config_(std::move(config)) {}

Result<std::unique_ptr<Registration>> DnssdAnnouncer::Register(const ServiceInfo& info) {
    quietCompatLayer();
    TxtRecord txt;
    // The first bad record ends the call before the daemon is asked for anything.
    for (const std::string& record : info.txt)
        if (auto s = txt.Add(record); !s) return fail(s.error());
    auto registration = std::make_unique<DnssdRegistration>(config_.onError);
    // On failure the unique_ptr destroys the half-started registration, which withdraws whatever
    // had been set up.
    if (auto s = registration->Start(info, txt, config_.registerTimeout); !s)
        return fail(s.error());
    return std::unique_ptr<Registration>(std::move(registration));
}

}  // namespace wardlet::platform
