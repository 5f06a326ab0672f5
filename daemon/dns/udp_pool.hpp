#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.hpp"

namespace wardlet::dns {

// Idle connected UDP sockets per resolver address, so busy resolvers are asked
// without a socket set-up per query. Sockets are kept as plain descriptors: an
// exchange wraps one into a socket of its own executor and releases it again, so
// the pool belongs to no event loop and outlives any of them.
//
// Locking: the map's reader-writer lock is taken shared to find a bucket and
// exclusively only to add one (and by Close); each bucket has its own mutex held
// for one queue operation. No lock is held across an exchange.
class UdpPool {
public:
    static constexpr std::size_t kPerAddress = 64;
    static constexpr std::chrono::seconds kMaxIdle{30};

    explicit UdpPool(const base::Clock& clock = base::systemClock()) : clock_(clock) {}
    ~UdpPool();
    UdpPool(const UdpPool&) = delete;
    UdpPool& operator=(const UdpPool&) = delete;

    // The oldest idle socket of the address that was used at most 30 s ago, or
    // -1. Older ones met on the way are closed.
    int get(std::string_view address);

    // Gives a socket back (it has just carried a good exchange). After Close, or
    // when the address already keeps 64, the socket is closed instead.
    void put(std::string_view address, int fd);

    // Closes every idle socket and ends pooling; exchanges still work, each on a
    // socket of its own.
    void Close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    // Idle sockets kept for the address.
    std::size_t idle(std::string_view address);

private:
    struct Idle {
        int fd;
        base::Clock::time_point lastUsed;
    };
    struct Bucket {
        std::mutex mu;
        std::deque<Idle> sockets;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    Bucket& bucket(std::string_view address);

    const base::Clock& clock_;
    std::shared_mutex mu_;
    std::unordered_map<std::string, std::unique_ptr<Bucket>, StringHash, std::equal_to<>> buckets_;
    std::atomic<bool> closed_{false};
};

}  // namespace wardlet::dns
