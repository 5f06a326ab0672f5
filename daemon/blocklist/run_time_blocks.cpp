/*
 * Keeps a bounded set of names in three structures that must agree: order_ owns the strings, the
 * shards hold views of them for lookup, and slots_ counts names per hash slot. Writers hold
 * writeMu_ throughout, while lookups take at most one shard lock at a time.
 */
#include "blocklist/run_time_blocks.hpp"

namespace wardlet::blocklist {

RunTimeBlocks::RunTimeBlocks(std::size_t limit) : limit_(limit) {}

bool RunTimeBlocks::held(std::string_view name, std::size_t h) const {
    if (slots_[slotOf(h)].load(std::memory_order_acquire) == 0) return false;
    const Shard& s = shards_[shardOf(h)];
    std::shared_lock lock(s.mu);
    return s.names.contains(name);
}

bool RunTimeBlocks::contains(std::string_view name) const {
    return size() > 0 && held(name, hashOf(name));
}

std::optional<std::string_view> RunTimeBlocks::walkMatch(std::string_view name) const {
    if (size() == 0) return std::nullopt;
    // For x.y.c.example this tries the full name, then y.c.example, then c.example. The result is
    // a view into the caller's name, not into the stored string.
    for (std::string_view s = name;;) {
        if (held(s, hashOf(s))) return s;
        std::size_t dot = s.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        s.remove_prefix(dot + 1);
    }
}

bool RunTimeBlocks::insert(std::string_view name) {
    std::lock_guard write(writeMu_);
    if (limit_ == 0) return false;
    const std::size_t h = hashOf(name);
    if (held(name, h)) return false;
    if (order_.size() >= limit_) evictOldest();
    const std::string& kept = order_.emplace_back(name);
    {
        Shard& s = shards_[shardOf(h)];
        std::unique_lock lock(s.mu);
        s.names.insert(kept);
    }
    // Counted rather than flagged, because different names can share a slot and evicting one must
    // not hide the other.
    slots_[slotOf(h)].fetch_add(1, std::memory_order_release);
    size_.fetch_add(1, std::memory_order_release);
    return true;
}

// Needs writeMu_ held and order_ not empty. The string is popped last, since the shard's view and
// the reference old both point into it.
void RunTimeBlocks::evictOldest() {
    const std::string& old = order_.front();
    const std::size_t h = hashOf(old);
    {
        Shard& s = shards_[shardOf(h)];
        std::unique_lock lock(s.mu);
        s.names.erase(old);
    }
    slots_[slotOf(h)].fetch_sub(1, std::memory_order_release);
    size_.fetch_sub(1, std::memory_order_release);
    order_.pop_front();
}

void RunTimeBlocks::clear() {
    std::lock_guard write(writeMu_);
    while (!order_.empty()) evictOldest();
}

std::vector<std::string> RunTimeBlocks::names() const {
    std::lock_guard write(writeMu_);
    return {order_.begin(), order_.end()};
}

}  // namespace wardlet::blocklist
