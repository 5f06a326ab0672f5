#include "dns/udp_pool.hpp"

#include <deque>
#include <mutex>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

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

// What the loops' idle sets share with the pool: whether pooling is on, and the
// counts. Held by the pool only; the idle sets name it by id.
struct UdpPool::State {
    const std::uint64_t id = nextPoolID.fetch_add(1, std::memory_order_relaxed);
    std::atomic<bool> closed{false};
    base::Guarded<ByAddress<std::size_t>> counts;

    void add(std::string_view address, std::ptrdiff_t n) {
        auto c = counts.lock();
        auto it = c->find(address);
        if (it == c->end()) it = c->emplace(std::string(address), 0).first;
        it->second = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(it->second) + n);
    }
};

// One event loop's idle sockets of every pool, as a service of its execution
// context, so they go before the loop's reactor does.
class UdpPool::LoopSockets final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit LoopSockets(asio::execution_context& ctx) : service(ctx) {}

    struct Idle {
        Socket sock;
        base::Clock::time_point lastUsed;
    };
    struct Pool {
        std::weak_ptr<State> state;  // its counts lose the sockets closed here
        ByAddress<std::deque<Idle>> idle;
    };

    std::mutex mu;
    std::unordered_map<std::uint64_t, Pool> pools;

private:
    void shutdown() override {
        std::unordered_map<std::uint64_t, Pool> gone;
        {
            std::lock_guard lock(mu);
            gone.swap(pools);
        }
        for (auto& [_, p] : gone) {
            auto st = p.state.lock();
            if (!st) continue;
            for (const auto& [address, q] : p.idle) st->add(address, -static_cast<std::ptrdiff_t>(q.size()));
        }
    }
};

UdpPool::UdpPool(const base::Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

UdpPool::~UdpPool() { Close(); }

std::optional<UdpPool::Socket> UdpPool::get(const asio::any_io_executor& ex, const Upstream& to) {
    auto& loop = asio::use_service<LoopSockets>(asio::query(ex, asio::execution::context));
    std::deque<Socket> stale;  // closed outside the lock
    std::optional<Socket> found;
    {
        std::lock_guard lock(loop.mu);
        if (closed()) {
            loop.pools.erase(state_->id);
            return std::nullopt;
        }
        auto p = loop.pools.find(state_->id);
        if (p == loop.pools.end()) return std::nullopt;
        auto q = p->second.idle.find(to.address);
        if (q == p->second.idle.end()) return std::nullopt;
        const auto now = clock_.Now();
        while (!q->second.empty()) {
            LoopSockets::Idle s = std::move(q->second.front());
            q->second.pop_front();
            if (now - s.lastUsed <= kMaxIdle) {
                found.emplace(std::move(s.sock));
                break;
            }
            stale.push_back(std::move(s.sock));
        }
    }
    const std::size_t taken = stale.size() + (found ? 1 : 0);
    if (taken > 0) state_->add(to.address, -static_cast<std::ptrdiff_t>(taken));
    return found;
}

void UdpPool::put(const Upstream& to, Socket sock) {
    if (!sock.is_open() || closed()) return;  // the socket closes with its object
    auto& loop = asio::use_service<LoopSockets>(asio::query(sock.get_executor(), asio::execution::context));
    {
        std::lock_guard lock(loop.mu);
        // Checked again under the loop's lock: a pool closed meanwhile keeps nothing.
        if (closed()) return;
        LoopSockets::Pool& p = loop.pools[state_->id];
        p.state = state_;
        auto& q = p.idle[to.address];
        if (q.size() >= kPerAddress) return;
        q.push_back({std::move(sock), clock_.Now()});
    }
    state_->add(to.address, 1);
}

void UdpPool::Close() {
    if (state_->closed.exchange(true, std::memory_order_acq_rel)) return;
    state_->counts.lock()->clear();
}

bool UdpPool::closed() const { return state_->closed.load(std::memory_order_acquire); }

std::size_t UdpPool::idle(std::string_view address) {
    if (closed()) return 0;
    auto c = state_->counts.lock();
    auto it = c->find(address);
    return it == c->end() ? 0 : it->second;
}

}  // namespace wardlet::dns
