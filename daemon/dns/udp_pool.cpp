#include "dns/udp_pool.hpp"

#include <unistd.h>

#include <vector>

namespace wardlet::dns {

UdpPool::~UdpPool() { Close(); }

UdpPool::Bucket& UdpPool::bucket(std::string_view address) {
    {
        std::shared_lock lock(mu_);
        if (auto it = buckets_.find(address); it != buckets_.end()) return *it->second;
    }
    std::unique_lock lock(mu_);
    auto [it, _] = buckets_.try_emplace(std::string(address), std::make_unique<Bucket>());
    return *it->second;
}

int UdpPool::get(std::string_view address) {
    if (closed()) return -1;
    Bucket& b = bucket(address);
    const auto now = clock_.Now();
    std::vector<int> stale;
    int found = -1;
    {
        std::lock_guard lock(b.mu);
        while (!b.sockets.empty()) {
            Idle s = b.sockets.front();
            b.sockets.pop_front();
            if (now - s.lastUsed <= kMaxIdle) {
                found = s.fd;
                break;
            }
            stale.push_back(s.fd);
        }
    }
    for (int fd : stale) ::close(fd);
    return found;
}

void UdpPool::put(std::string_view address, int fd) {
    if (fd < 0) return;
    if (!closed()) {
        Bucket& b = bucket(address);
        std::lock_guard lock(b.mu);
        // Checked again under the bucket's lock: Close empties each bucket after
        // setting the flag, so a socket stored here is either seen by Close or
        // never stored.
        if (!closed() && b.sockets.size() < kPerAddress) {
            b.sockets.push_back({fd, clock_.Now()});
            return;
        }
    }
    ::close(fd);
}

// Buckets stay allocated (empty) after Close, so a put racing Close never
// touches freed memory.
void UdpPool::Close() {
    if (closed_.exchange(true, std::memory_order_acq_rel)) return;
    std::shared_lock lock(mu_);
    for (auto& [_, b] : buckets_) {
        std::lock_guard bl(b->mu);
        for (const auto& s : b->sockets) ::close(s.fd);
        b->sockets.clear();
    }
}

std::size_t UdpPool::idle(std::string_view address) {
    if (closed()) return 0;
    Bucket& b = bucket(address);
    std::lock_guard lock(b.mu);
    return b.sockets.size();
}

}  // namespace wardlet::dns
