/*
 * Keeps the last known addresses of upstream hosts, so that callers of Entry get an answer at once
 * while lookups run on a worker. Entry and Warm queue a lookup, and Refresh stores its result
 * under the shared lock.
 */
#include "dns/host_pins.hpp"

#include "base/log.hpp"
#include "base/strings.hpp"
#include "net/curl_setup.hpp"

namespace wardlet::dns {

HostPins::HostPins(Config config) : config_(std::move(config)) {}

std::optional<std::string> HostPins::Entry(std::string_view h, std::uint16_t port) {
    const std::string host = base::toLower(h);
    std::vector<std::string> addrs;
    bool stale = false;
    {
        std::lock_guard lock(mu_);
        auto it = pins_.find(host);
        if (it != pins_.end()) {
            addrs = it->second.addrs;
            // An overdue pin is still served below; the lookup it triggers helps later calls.
            stale = !it->second.pending && config_.clock.Now() >= it->second.nextLookup;
        } else {
            stale = true;
        }
    }
    if (stale) queue(host);
    if (addrs.empty()) return std::nullopt;
    return net::resolveEntry(host, port, addrs);
}

Status HostPins::Refresh(std::string_view h) {
    const std::string host = base::toLower(h);
    // Resolved without the lock, so a slow lookup does not block Entry.
    auto got = config_.resolve(host);
    std::lock_guard lock(mu_);
    Pin& pin = pins_[host];
    pin.pending = false;
    pin.nextLookup = config_.clock.Now() + (got ? config_.refresh : config_.retry);
    if (!got) return fail(got.error());
    // A failed or empty lookup keeps the old addresses.
    if (!got->empty()) pin.addrs = std::move(*got);
    return {};
}

void HostPins::Warm(const std::vector<std::string>& hosts) {
    for (const auto& h : hosts) {
        const std::string host = base::toLower(h);
        bool known;
        {
            std::lock_guard lock(mu_);
            known = pins_.contains(host);
        }
        if (!known) queue(host);
    }
}

void HostPins::queue(const std::string& host) {
    {
        std::lock_guard lock(mu_);
        Pin& pin = pins_[host];
        // One lookup per host at a time, however many callers find it stale.
        if (pin.pending) return;
        pin.pending = true;
    }
    bool queued = lookups_.Post([this, host] {
        if (auto st = Refresh(host); !st) base::logf("doh upstream host {}: {}", host, st.error().message());
    });
    if (!queued) {
        std::lock_guard lock(mu_);
        // Without this reset, a refused job would leave the host pending and block later lookups.
        pins_[host].pending = false;
    }
}

}  // namespace wardlet::dns
