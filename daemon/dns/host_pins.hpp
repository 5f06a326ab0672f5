#pragma once

// Addresses of the DNS-over-HTTPS upstreams' host names, found by the
// daemon's own resolution rather than the system resolver, which may be this
// very daemon (a list of DoH upstreams alone could then never start).
//
// Asks read the pins without waiting: a host with no pin yet has its lookup
// queued on the pins' one worker, and the ask fails at once (the handler
// hedges to other upstreams meanwhile). A pin older than the refresh period
// is still used while its new lookup runs; a failed lookup keeps the old pin
// and is tried again after a short wait.
// Locking: mu_ guards pins_ and is never held across a lookup.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/task_queue.hpp"

namespace wardlet::dns {

class HostPins {
public:
    using Resolve = std::function<Result<std::vector<std::string>>(std::string_view host)>;

    struct Config {
        Resolve resolve;
        std::chrono::seconds refresh{300};
        std::chrono::seconds retry{10};  // after a failed lookup
        const base::Clock& clock = base::systemClock();
    };

    explicit HostPins(Config config);

    // "host:port:addr,addr" for libcurl's resolve list, or none when the host
    // has no addresses yet (a lookup is then queued).
    std::optional<std::string> Entry(std::string_view host, std::uint16_t port);
    // Looks the host up now, on the caller's thread.
    Status Refresh(std::string_view host);
    // Queues a lookup of each host that has no pin yet.
    void Warm(const std::vector<std::string>& hosts);

private:
    struct Pin {
        std::vector<std::string> addrs;
        base::Clock::time_point nextLookup{};
        bool pending = false;
    };
    void queue(const std::string& host);

    Config config_;
    std::mutex mu_;
    std::map<std::string, Pin, std::less<>> pins_;
    base::TaskQueue lookups_{64};  // last: its worker uses the members above
};

}  // namespace wardlet::dns
