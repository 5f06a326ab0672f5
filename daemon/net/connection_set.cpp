/*
 * Keeps a server's open connections and decides whether one more fits. Admission checks the peer
 * address's share first and then the totals, where it may close the longest idle connection to
 * make room. The counts move at different times: live_ falls at eviction, perAddress_ and perLoop_
 * only at Remove. All of this happens under mu_, except the idle marks, which sessions write as
 * atomics.
 */
#include "net/connection_set.hpp"

#include <limits>

namespace wardlet::net {
namespace {

// Orders the moments connections fell idle; the smallest waited longest.
std::atomic<std::int64_t> idleOrder{0};

}  // namespace

void Connection::MarkIdle() {
    // A counter gives each mark its own number, so no two tie. Relaxed order is enough, as no
    // other data is published through it.
    idleSince_.store(idleOrder.fetch_add(1, std::memory_order_relaxed), std::memory_order_relaxed);
}

void Connection::MarkBusy() { idleSince_.store(kBusy, std::memory_order_relaxed); }

std::string_view RefusalName(Refusal r) {
    switch (r) {
        case Refusal::kPerAddress: return "per_address";
        case Refusal::kTotal: return "total";
        case Refusal::kNone: break;
    }
    return "none";
}

void ConnectionSet::count(const boost::asio::ip::address& peer, int by) {
    const auto step = [by](std::size_t& n) { n = by > 0 ? n + 1 : n - 1; };
    step(live_.all);
    if (!peer.is_loopback()) step(live_.network);
}

Refusal ConnectionSet::Admit(const boost::asio::ip::address& peer) {
    std::lock_guard lock(mu_);
    return admitLocked(peer);
}

Refusal ConnectionSet::Reserve(const boost::asio::ip::address& peer) {
    std::lock_guard lock(mu_);
    const Refusal why = admitLocked(peer);
    if (why == Refusal::kNone) {
        count(peer, +1);
        ++perAddress_[peer];
    }
    return why;
}

Refusal ConnectionSet::admitLocked(const boost::asio::ip::address& peer) {
    const bool loopback = peer.is_loopback();
    if (auto it = perAddress_.find(peer); it != perAddress_.end()) {
        // An evicted connection still weighs on its address here until it is removed.
        if (it->second >= (loopback ? limits_.perLoopback : limits_.perAddress)) return Refusal::kPerAddress;
    }
    // With the defaults, 1024 less 64 leaves 960 for network peers. A reserve as large as the
    // total gives 0 instead of wrapping around.
    const std::size_t networkCap = limits_.total > limits_.loopbackReserve ? limits_.total - limits_.loopbackReserve : 0;
    // At the network cap only closing a network peer helps; closing a loopback one would leave
    // live_.network as it was.
    if (!loopback && live_.network >= networkCap) return evictLongestIdle(true) ? Refusal::kNone : Refusal::kTotal;
    if (live_.all >= limits_.total) return evictLongestIdle(false) ? Refusal::kNone : Refusal::kTotal;
    return Refusal::kNone;
}

bool ConnectionSet::evictLongestIdle(bool networkOnly) {
    Entry* oldest = nullptr;
    std::int64_t since = std::numeric_limits<std::int64_t>::max();
    for (auto& [key, e] : conns_) {
        if (e.evicted || (networkOnly && e.conn->Peer().is_loopback())) continue;
        const std::int64_t t = e.conn->idleSince_.load(std::memory_order_relaxed);
        if (t != Connection::kBusy && t < since) {
            since = t;
            oldest = &e;
        }
    }
    if (!oldest) return false;
    oldest->evicted = true;
    // Close only posts, so the place is given up now; Remove sees the evicted flag and does not
    // subtract again.
    count(oldest->conn->Peer(), -1);
    oldest->conn->Close();
    return true;
}

void ConnectionSet::Add(std::shared_ptr<Connection> c, bool reserved) {
    std::lock_guard lock(mu_);
    if (draining_) c->Drain();
    // Taken before the move: within the emplace call, c could already be empty when read.
    const Connection* key = c.get();
    c->MarkIdle();
    if (!reserved) {
        count(c->Peer(), +1);
        ++perAddress_[c->Peer()];
    }
    if (c->loop_) ++perLoop_[c->loop_];
    conns_.emplace(key, Entry{std::move(c)});
}

void ConnectionSet::Remove(const Connection* c) {
    std::shared_ptr<Connection> gone;  // released outside the lock
    // Locked after gone is declared, so gone is destroyed after the unlock.
    std::lock_guard lock(mu_);
    if (auto it = conns_.find(c); it != conns_.end()) {
        gone = std::move(it->second.conn);
        if (!it->second.evicted) count(gone->Peer(), -1);
        conns_.erase(it);
        // Dropping zero entries keeps the map from growing with each address ever seen.
        if (auto a = perAddress_.find(gone->Peer()); a != perAddress_.end() && --a->second == 0) perAddress_.erase(a);
        if (auto l = perLoop_.find(gone->loop_); l != perLoop_.end()) --l->second;
    }
    if (conns_.empty()) empty_.notify_all();
}

std::size_t ConnectionSet::Size() const {
    std::lock_guard lock(mu_);
    return conns_.size();
}

std::size_t ConnectionSet::LeastLoaded(std::span<const void* const> loops, std::size_t from) const {
    std::lock_guard lock(mu_);
    std::size_t best = from % loops.size(), fewest = std::numeric_limits<std::size_t>::max();
    // loops must not be empty. The strict comparison below keeps the earliest of equals, and a
    // count of 0 ends the search.
    for (std::size_t k = 0; k < loops.size() && fewest > 0; ++k) {
        const std::size_t i = (from + k) % loops.size();
        const auto it = perLoop_.find(loops[i]);
        const std::size_t n = it == perLoop_.end() ? 0 : it->second;
        if (n < fewest) {
            fewest = n;
            best = i;
        }
    }
    return best;
}

void ConnectionSet::DrainAll() {
    std::lock_guard lock(mu_);
    // Set under the same lock as the walk, so a connection is drained either here or by its Add.
    draining_ = true;
    for (auto& [key, e] : conns_) e.conn->Drain();
}

void ConnectionSet::CloseAll() {
    std::lock_guard lock(mu_);
    for (auto& [key, e] : conns_) e.conn->Close();
}

bool ConnectionSet::WaitEmptyUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return empty_.wait_until(lock, deadline, [this] { return conns_.empty(); });
}

void ConnectionSet::WaitEmpty() {
    std::unique_lock lock(mu_);
    empty_.wait(lock, [this] { return conns_.empty(); });
}

}  // namespace wardlet::net
