#include "dns/udp_pool.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "dns/reply_match.hpp"

namespace wardlet::dns {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr int kReadBatch = 16;
constexpr std::size_t kReadSize = 65536;  // any UDP payload
constexpr int kBindTries = 8;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using ByAddress = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

std::atomic<std::uint64_t> nextPoolID{1};

std::string ioError(std::string_view address, const boost::system::error_code& ec) {
    return fmt::format("udp {}: {}", address, ec.message());
}

// The kernel's ephemeral port range, where a source port draws from: ports
// outside it may belong to services that have not bound them yet.
struct PortRange {
    std::uint32_t low = 32768;
    std::uint32_t count = 28232;
};

PortRange ephemeralPorts() {
    static const PortRange range = [] {
        PortRange r;
        std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
        std::uint32_t lo = 0, hi = 0;
        if (in >> lo >> hi && lo >= 1024 && hi > lo && hi <= 65535) r = {lo, hi - lo + 1};
        return r;
    }();
    return range;
}

std::uint32_t random32() {
    return static_cast<std::uint32_t>(randomQueryID()) << 16 | randomQueryID();
}

// Binds to a random port of the ephemeral range; when a few draws are all
// taken, the kernel picks one.
void bindRandomPort(udp::socket& sock, const udp::endpoint& peer, boost::system::error_code& ec) {
    const PortRange range = ephemeralPorts();
    const asio::ip::address any = peer.address().is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                         : asio::ip::address(asio::ip::address_v6::any());
    for (int i = 0; i < kBindTries; ++i) {
        const auto port = static_cast<std::uint16_t>(range.low + random32() % range.count);
        sock.bind(udp::endpoint(any, port), ec);
        if (ec != asio::error::address_in_use) return;
    }
    sock.bind(udp::endpoint(any, 0), ec);
}

bool samePeer(const sockaddr_storage& from, socklen_t len, const udp::endpoint& peer) {
    const auto* want = peer.data();
    if (len != peer.size() || from.ss_family != want->sa_family) return false;
    if (from.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        const auto& b = reinterpret_cast<const sockaddr_in&>(*want);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(*want);
    return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof(a.sin6_addr)) == 0;
}

// One ask waiting on a socket; lives in the asking coroutine's frame.
struct Waiter {
    std::uint16_t id = 0;
    const wire::Question* question = nullptr;
    asio::steady_timer* timer = nullptr;  // cancelled to wake the ask
    std::chrono::steady_clock::time_point deadline;
    std::optional<Result<wire::Bytes>> result;
};

// One connected socket and the asks waiting on it.
struct Conn {
    explicit Conn(const asio::any_io_executor& ex) : sock(ex) {}

    udp::socket sock;
    udp::endpoint peer;
    std::string address;
    base::Clock::time_point opened;
    std::uint32_t asks = 0;
    bool retired = false;  // takes no new ask; closed once none waits
    bool reading = false;
    std::vector<Waiter*> waiting;

    bool idWaits(std::uint16_t id) const {
        return std::any_of(waiting.begin(), waiting.end(), [id](const Waiter* w) { return w->id == id; });
    }
    void finish(Waiter& w, Result<wire::Bytes> r) {
        w.result = std::move(r);
        w.timer->cancel();
        std::erase(waiting, &w);
    }
    void failAll(const std::string& why) {
        for (Waiter* w : std::vector<Waiter*>(waiting)) finish(*w, fail(why));
    }
    void closeIfDone() {
        if (!retired || !waiting.empty() || reading) return;
        boost::system::error_code ignored;
        sock.close(ignored);
    }
};

// One event loop's sockets of every pool, by pool id and address, and the
// buffers its readers share (a reader never waits while it holds them).
struct Shelf {
    using Slots = std::array<std::shared_ptr<Conn>, UdpPool::kPerAddress>;
    std::unordered_map<std::uint64_t, ByAddress<Slots>> pools;

    // kReadBatch datagrams, made on first read and left uninitialised: a page
    // costs memory only once a datagram has reached it.
    std::unique_ptr<std::uint8_t[]> buf;
    std::array<mmsghdr, kReadBatch> hdrs{};
    std::array<iovec, kReadBatch> iov{};
    std::array<sockaddr_storage, kReadBatch> from{};

    void retire(ByAddress<Slots>& byAddress) {
        for (auto& [address, slots] : byAddress)
            for (auto& c : slots)
                if (c) {
                    c->retired = true;
                    c->closeIfDone();
                    c.reset();
                }
    }
};

}  // namespace

struct UdpPool::State {
    const std::uint64_t id = nextPoolID.fetch_add(1, std::memory_order_relaxed);
    std::atomic<bool> closed{false};
};

namespace {

// The shelf as a service of the loop's execution context, so its sockets go
// before the loop's reactor does.
class LoopSockets final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit LoopSockets(asio::execution_context& ctx) : service(ctx), shelf(std::make_shared<Shelf>()) {}

    const std::shared_ptr<Shelf> shelf;

private:
    void shutdown() override {
        for (auto& [pool, byAddress] : shelf->pools) {
            for (auto& [address, slots] : byAddress)
                for (auto& c : slots)
                    if (c) {
                        boost::system::error_code ignored;
                        c->sock.close(ignored);
                    }
        }
        shelf->pools.clear();
    }
};

Result<std::shared_ptr<Conn>> openConn(const asio::any_io_executor& ex, const Upstream& to,
                                       base::Clock::time_point now);

// Reads the socket's datagrams in batches while asks wait on it, handing each
// reply to the ask it answers.
asio::awaitable<void> readReplies(std::shared_ptr<Conn> c, std::shared_ptr<Shelf> shelf);

}  // namespace

UdpPool::UdpPool(const base::Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

UdpPool::~UdpPool() { Close(); }

void UdpPool::Close() { state_->closed.store(true, std::memory_order_release); }

bool UdpPool::closed() const { return state_->closed.load(std::memory_order_acquire); }

std::size_t UdpPool::open(const asio::any_io_executor& ex, std::string_view address) const {
    const Shelf& shelf = *asio::use_service<LoopSockets>(asio::query(ex, asio::execution::context)).shelf;
    auto p = shelf.pools.find(state_->id);
    if (p == shelf.pools.end()) return 0;
    auto q = p->second.find(address);
    if (q == p->second.end()) return 0;
    return static_cast<std::size_t>(std::count_if(q->second.begin(), q->second.end(), [](const auto& c) {
        return c && c->sock.is_open();
    }));
}

asio::awaitable<UdpPool::Outcome> UdpPool::Ask(std::span<std::uint8_t> msg, const wire::Question& question,
                                               const Upstream& to, std::chrono::steady_clock::time_point deadline,
                                               Via via) {
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Shelf> shelf = asio::use_service<LoopSockets>(asio::query(ex, asio::execution::context)).shelf;
    const auto now = clock_.Now();

    std::shared_ptr<Conn> c;
    if (via == Via::Pool && !closed()) {
        auto& byAddress = shelf->pools[state_->id];
        auto q = byAddress.find(to.address);
        if (q == byAddress.end()) q = byAddress.try_emplace(to.address).first;
        std::shared_ptr<Conn>& slot = q->second[randomQueryID() % kPerAddress];
        if (slot && (slot->retired || !slot->sock.is_open() || now - slot->opened >= kLife ||
                     slot->asks >= kMaxAsks)) {
            slot->retired = true;
            slot->closeIfDone();
            slot.reset();
        }
        if (!slot) {
            auto opened = openConn(ex, to, now);
            if (!opened) co_return Outcome{fail(opened.error())};
            slot = std::move(*opened);
        }
        c = slot;
    } else {
        if (auto p = shelf->pools.find(state_->id); p != shelf->pools.end() && closed()) {
            shelf->retire(p->second);
            shelf->pools.erase(p);
        }
        auto opened = openConn(ex, to, now);
        if (!opened) co_return Outcome{fail(opened.error())};
        c = std::move(*opened);
        c->retired = true;  // carries this ask alone
    }
    const bool reused = c->asks > 0;
    ++c->asks;

    std::uint16_t id = randomQueryID();
    while (c->idWaits(id)) id = randomQueryID();
    wire::setID(msg, id);

    asio::steady_timer timer(ex, deadline);
    Waiter w{.id = id, .question = &question, .timer = &timer, .deadline = deadline};
    c->waiting.push_back(&w);
    // However the ask ends, it leaves the socket; the last one out stops the reader.
    struct Leave {
        Conn& c;
        Waiter& w;
        ~Leave() {
            std::erase(c.waiting, &w);
            if (c.waiting.empty() && c.reading) {
                boost::system::error_code ignored;
                c.sock.cancel(ignored);
            }
            c.closeIfDone();
        }
    } leave{*c, w};

    // The reader waits before the query goes, so the reply's arrival finds its
    // wait begun (readiness is reported once per datagram, and only to a wait
    // already begun).
    if (!c->reading) {
        c->reading = true;
        asio::co_spawn(ex, readReplies(c, shelf), asio::detached);
    }
    boost::system::error_code ec;
    c->sock.send(asio::buffer(msg.data(), msg.size()), 0, ec);
    if (ec == asio::error::would_block) {
        auto [sendErr, sent] = co_await c->sock.async_send(asio::buffer(msg.data(), msg.size()), kAwait);
        ec = sendErr;
    }
    if (ec) {
        c->retired = true;  // a socket that saw an error takes no more asks
        co_return Outcome{fail(ioError(to.address, ec)), reused};
    }
    // The reader may have found the reply during a send that had to wait; else
    // the wait ends at the deadline, or early when the reader cancels it.
    if (!w.result) (void)co_await timer.async_wait(kAwait);
    if (w.result) co_return Outcome{std::move(*w.result), reused};
    co_return Outcome{fail(fmt::format("udp {}: i/o timeout", to.address)), reused};
}

namespace {

Result<std::shared_ptr<Conn>> openConn(const asio::any_io_executor& ex, const Upstream& to,
                                       base::Clock::time_point now) {
    auto c = std::make_shared<Conn>(ex);
    c->peer = to.endpoint;
    c->address = to.address;
    c->opened = now;
    boost::system::error_code ec;
    c->sock.open(to.endpoint.protocol(), ec);
    if (!ec) bindRandomPort(c->sock, to.endpoint, ec);
    if (!ec) c->sock.connect(to.endpoint, ec);
    if (!ec) c->sock.non_blocking(true, ec);
    if (ec) return fail(ioError(to.address, ec));
    return c;
}

// Reads what waits on the socket now, in batches; false when the socket failed.
bool drain(Conn& c, Shelf& s) {
    if (!s.buf) s.buf.reset(new std::uint8_t[kReadBatch * kReadSize]);
    const int fd = c.sock.native_handle();
    for (;;) {
        for (int i = 0; i < kReadBatch; ++i) {
            s.iov[i] = {s.buf.get() + i * kReadSize, kReadSize};
            msghdr& h = s.hdrs[i].msg_hdr;
            h = {};
            h.msg_name = &s.from[i];
            h.msg_namelen = sizeof(sockaddr_storage);
            h.msg_iov = &s.iov[i];
            h.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(fd, s.hdrs.data(), kReadBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            c.failAll(ioError(c.address, boost::system::error_code(errno, boost::system::system_category())));
            c.retired = true;
            return false;
        }
        for (int i = 0; i < n && !c.waiting.empty(); ++i) {
            const msghdr& h = s.hdrs[i].msg_hdr;
            if ((h.msg_flags & MSG_TRUNC) || !samePeer(s.from[i], h.msg_namelen, c.peer)) continue;
            std::span<const std::uint8_t> reply(s.buf.get() + i * kReadSize, s.hdrs[i].msg_len);
            wire::Header head;
            if (!wire::readHeader(reply, head)) continue;
            auto it = std::find_if(c.waiting.begin(), c.waiting.end(),
                                   [&](const Waiter* w) { return w->id == head.id; });
            if (it == c.waiting.end()) continue;  // late, or never asked
            Waiter& w = **it;
            switch (judgeReply(reply, w.id, *w.question)) {
                case ReplyVerdict::Discard:
                    break;
                case ReplyVerdict::Malformed:
                    c.finish(w, fail(fmt::format("udp {}: malformed reply", c.address)));
                    break;
                case ReplyVerdict::Accept:
                    // Late even when a held-up loop finds it ready together
                    // with the deadline: the ask's timer ends the ask.
                    if (std::chrono::steady_clock::now() >= w.deadline) break;
                    c.finish(w, wire::Bytes(reply.begin(), reply.end()));
                    break;
            }
        }
        if (n < kReadBatch || c.waiting.empty()) return true;
    }
}

asio::awaitable<void> readReplies(std::shared_ptr<Conn> c, std::shared_ptr<Shelf> shelf) {
    // Started before the ask that needs it sends, so its first wait is begun
    // before any reply to that ask can come. Datagrams that came while no
    // reader waited (late or forged ones) are read with the next that comes.
    for (;;) {
        auto [ec] = co_await c->sock.async_wait(udp::socket::wait_read, kAwait);
        if (c->waiting.empty() || !c->sock.is_open()) break;
        if (ec && ec != asio::error::operation_aborted) {
            c->failAll(ioError(c->address, ec));
            c->retired = true;
            break;
        }
        if (!drain(*c, *shelf) || c->waiting.empty() || !c->sock.is_open()) break;
    }
    c->reading = false;
    c->closeIfDone();
}

}  // namespace

}  // namespace wardlet::dns
