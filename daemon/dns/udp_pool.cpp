#include "dns/udp_pool.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include "base/guarded.hpp"

namespace wardlet::dns {

namespace asio = boost::asio;

namespace {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using ByAddress = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

std::atomic<std::uint64_t> nextPoolID{1};

}  // namespace

// One event loop's idle sockets of every pool, by pool id and address. Owned by
// the loop's service; the pools that keep sockets here hold it weakly, to count.
struct UdpPool::Shelf {
    struct Idle {
        Socket sock;
        base::Clock::time_point lastUsed;
    };
    using Pools = std::unordered_map<std::uint64_t, ByAddress<std::deque<Idle>>>;

    std::mutex mu;
    Pools pools;
};

// What the pool keeps of its own: whether pooling is on, and the shelves of the
// loops it has put sockets on.
struct UdpPool::State {
    const std::uint64_t id = nextPoolID.fetch_add(1, std::memory_order_relaxed);
    std::atomic<bool> closed{false};
    base::Guarded<std::vector<std::weak_ptr<Shelf>>> shelves;
};

// The shelf as a service of the loop's execution context, so its sockets go
// before the loop's reactor does.
class UdpPool::LoopSockets final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit LoopSockets(asio::execution_context& ctx) : service(ctx), shelf(std::make_shared<Shelf>()) {}

    const std::shared_ptr<Shelf> shelf;

private:
    void shutdown() override {
        Shelf::Pools gone;  // closed outside the lock
        std::lock_guard lock(shelf->mu);
        gone.swap(shelf->pools);
    }
};

UdpPool::UdpPool(const base::Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

UdpPool::~UdpPool() { Close(); }

std::optional<UdpPool::Socket> UdpPool::get(const asio::any_io_executor& ex, const Upstream& to) {
    Shelf& shelf = *asio::use_service<LoopSockets>(asio::query(ex, asio::execution::context)).shelf;
    std::vector<Socket> stale;  // closed outside the lock
    std::lock_guard lock(shelf.mu);
    if (closed()) {
        shelf.pools.erase(state_->id);
        return std::nullopt;
    }
    auto p = shelf.pools.find(state_->id);
    if (p == shelf.pools.end()) return std::nullopt;
    auto q = p->second.find(to.address);
    if (q == p->second.end()) return std::nullopt;
    const auto now = clock_.Now();
    while (!q->second.empty()) {
        Shelf::Idle s = std::move(q->second.front());
        q->second.pop_front();
        if (now - s.lastUsed <= kMaxIdle) return std::move(s.sock);
        stale.push_back(std::move(s.sock));
    }
    return std::nullopt;
}

void UdpPool::put(const Upstream& to, Socket sock) {
    if (!sock.is_open() || closed()) return;  // the socket closes with its object
    auto& loop = asio::use_service<LoopSockets>(asio::query(sock.get_executor(), asio::execution::context));
    bool joined = false;
    {
        std::lock_guard lock(loop.shelf->mu);
        // Checked again under the loop's lock: a pool closed meanwhile keeps nothing.
        if (closed()) return;
        auto [p, first] = loop.shelf->pools.try_emplace(state_->id);
        joined = first;
        auto q = p->second.find(to.address);
        if (q == p->second.end()) q = p->second.try_emplace(to.address).first;
        if (q->second.size() < kPerAddress) q->second.push_back({std::move(sock), clock_.Now()});
    }
    if (joined) {
        auto shelves = state_->shelves.lock();
        std::erase_if(*shelves, [](const std::weak_ptr<Shelf>& s) { return s.expired(); });
        shelves->push_back(loop.shelf);
    }
}

void UdpPool::Close() { state_->closed.store(true, std::memory_order_release); }

bool UdpPool::closed() const { return state_->closed.load(std::memory_order_acquire); }

std::size_t UdpPool::idle(std::string_view address) {
    if (closed()) return 0;
    std::vector<std::shared_ptr<Shelf>> live;
    for (const auto& s : *state_->shelves.lock())
        if (auto shelf = s.lock()) live.push_back(std::move(shelf));
    std::size_t n = 0;
    for (const auto& shelf : live) {
        std::lock_guard lock(shelf->mu);
        auto p = shelf->pools.find(state_->id);
        if (p == shelf->pools.end()) continue;
        auto q = p->second.find(address);
        if (q != p->second.end()) n += q->second.size();
    }
    return n;
}

}  // namespace wardlet::dns
