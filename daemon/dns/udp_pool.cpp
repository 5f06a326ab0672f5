#include "dns/udp_pool.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/file_io.hpp"
#include "dns/reply_match.hpp"

namespace wardlet::dns {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr int kReadBatch = 16;
constexpr int kReadyBatch = 64;  // sockets found ready per look
constexpr auto kSendRetry = std::chrono::milliseconds(1);
constexpr std::size_t kReadSize = 65536;  // any UDP payload
constexpr int kBindTries = 8;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using ByAddress = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

std::atomic<std::uint64_t> nextPoolID{1};

std::string ioError(std::string_view address, int err) {
    const boost::system::error_code ec(err, boost::system::system_category());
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
// taken, the kernel picks one. Returns 0 or the errno.
int bindRandomPort(int fd, const udp::endpoint& peer) {
    const PortRange range = ephemeralPorts();
    const asio::ip::address any = peer.address().is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                         : asio::ip::address(asio::ip::address_v6::any());
    for (int i = 0; i < kBindTries; ++i) {
        const udp::endpoint at(any, static_cast<std::uint16_t>(range.low + random32() % range.count));
        if (::bind(fd, at.data(), static_cast<socklen_t>(at.size())) == 0) return 0;
        if (errno != EADDRINUSE) return errno;
    }
    const udp::endpoint at(any, 0);
    return ::bind(fd, at.data(), static_cast<socklen_t>(at.size())) == 0 ? 0 : errno;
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

struct Conn;

// One ask waiting on a socket; lives in the asking coroutine's frame. An ask
// that sleeps parks its coroutine's handler here, and is woken by its reply,
// its socket's failure or its deadline, whichever comes first.
struct Waiter {
    std::uint16_t id = 0;
    const wire::Question* question = nullptr;
    Conn* conn = nullptr;
    std::chrono::steady_clock::time_point deadline;
    std::optional<Result<wire::Bytes>> result;
    bool done = false;  // answered, failed or past its deadline: the ask goes on
    std::move_only_function<void()> resume;  // the sleeping ask's handler
    // In the loop's list of sleeping asks, earliest deadline first.
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool listed = false;
};

// One connected socket and the asks waiting on it. The socket is not the
// reactor's: it sits in its loop's epoll set from its opening to its closing,
// so a reply needs no wait re-armed for it.
struct Conn {
    explicit Conn(int poll) : poll(poll) {}
    ~Conn() { close(); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    const int poll;  // the loop's epoll set; it outlives the loop's sockets
    base::UniqueFd fd;
    udp::endpoint peer;
    std::string address;
    base::Clock::time_point opened;
    std::uint32_t asks = 0;
    bool retired = false;  // takes no new ask; closed once none waits
    std::vector<Waiter*> waiting;

    bool open() const { return fd.valid(); }
    bool idWaits(std::uint16_t id) const {
        return std::any_of(waiting.begin(), waiting.end(), [id](const Waiter* w) { return w->id == id; });
    }
    void close() {
        if (!fd.valid()) return;
        // Out of the set before the descriptor goes: a copy of it held across a
        // fork would otherwise keep reporting a socket that is gone.
        ::epoll_ctl(poll, EPOLL_CTL_DEL, fd.get(), nullptr);
        fd.close();
    }
    void closeIfDone() {
        if (retired && waiting.empty()) close();
    }
};

// One event loop's sockets of every pool, by pool id and address; the epoll set
// they sit in, whose readiness the loop's reactor reports to the loop's one
// reader; and the buffers that reader uses.
struct Shelf : std::enable_shared_from_this<Shelf> {
    using Slots = std::array<std::shared_ptr<Conn>, UdpPool::kPerAddress>;
    base::UniqueFd poll;  // first in, last out: the sockets leave it as they close
    // A second descriptor of the same set, the reactor's to watch and close.
    std::optional<asio::posix::stream_descriptor> ready;
    std::size_t waiting = 0;  // asks waiting on the loop's sockets
    bool reading = false;
    std::unordered_map<std::uint64_t, ByAddress<Slots>> pools;

    // The sleeping asks in deadline order, and one alarm for the loop, set for
    // the earliest of them or earlier: an ask costs the reactor no timer of
    // its own. Asks mostly share one time-out, so each joins at the end.
    Waiter* first = nullptr;
    Waiter* last = nullptr;
    std::optional<asio::steady_timer> alarm;
    bool armed = false;
    std::chrono::steady_clock::time_point armedFor;

    // kReadBatch datagrams, made on first read and left uninitialised: a page
    // costs memory only once a datagram has reached it.
    std::unique_ptr<std::uint8_t[]> buf;
    std::array<mmsghdr, kReadBatch> hdrs{};
    std::array<iovec, kReadBatch> iov{};
    std::array<sockaddr_storage, kReadBatch> from{};
    std::array<epoll_event, kReadyBatch> events{};

    // Makes the epoll set and registers it with the loop's reactor, once.
    Status start(const asio::any_io_executor& ex) {
        if (ready && ready->is_open()) return {};
        base::UniqueFd set(::epoll_create1(EPOLL_CLOEXEC));
        const int watched = set.valid() ? ::fcntl(set.get(), F_DUPFD_CLOEXEC, 0) : -1;
        boost::system::error_code ec(watched >= 0 ? 0 : errno, boost::system::system_category());
        if (!ec) {
            ready.emplace(ex).assign(watched, ec);
            if (ec) ::close(watched);
        }
        if (ec) return fail(fmt::format("udp upstream sockets: {}", ec.message()));
        poll = std::move(set);
        alarm.emplace(ex);
        return {};
    }

    // Asks settled by the reader or the alarm, resumed in place once that is
    // done with the sockets (a resumed ask may close one): no trip through
    // the loop's queue per reply.
    std::vector<std::move_only_function<void()>> woken, waking;
    bool resuming = false;

    // Ends the wait of an ask.
    void settle(Waiter& w) {
        w.done = true;
        unlist(w);
        if (w.resume) woken.push_back(std::exchange(w.resume, nullptr));
    }
    void resumeWoken() {
        if (resuming) return;  // the loop below takes the new ones too
        resuming = true;
        while (!woken.empty()) {
            waking.swap(woken);
            for (auto& h : waking) std::exchange(h, nullptr)();
            waking.clear();
        }
        resuming = false;
    }
    void finish(Conn& c, Waiter& w, Result<wire::Bytes> r) {
        w.result = std::move(r);
        std::erase(c.waiting, &w);
        settle(w);
    }
    void failAll(Conn& c, const std::string& why) {
        for (Waiter* w : std::vector<Waiter*>(c.waiting)) finish(c, *w, fail(why));
    }

    // The ask sleeps until settled; its deadline is the alarm's to keep.
    void sleep(Waiter& w) {
        Waiter* after = last;
        while (after && after->deadline > w.deadline) after = after->prev;
        w.prev = after;
        w.next = after ? after->next : first;
        (w.next ? w.next->prev : last) = &w;
        (after ? after->next : first) = &w;
        w.listed = true;
        if (!armed || w.deadline < armedFor) arm(w.deadline);
    }
    void unlist(Waiter& w) {
        if (!w.listed) return;
        (w.prev ? w.prev->next : first) = w.next;
        (w.next ? w.next->prev : last) = w.prev;
        w.prev = w.next = nullptr;
        w.listed = false;
    }

    void arm(std::chrono::steady_clock::time_point at) {
        armed = true;
        armedFor = at;
        alarm->expires_at(at);  // a wait armed before ends as cancelled
        alarm->async_wait([self = weak_from_this()](const boost::system::error_code& ec) {
            if (ec) return;
            if (auto s = self.lock()) s->ring();
        });
    }
    // The asks whose deadline has come leave their sockets: a reply read
    // after it is late. The alarm is set again for the next deadline.
    void ring() {
        armed = false;
        const auto now = std::chrono::steady_clock::now();
        while (first && first->deadline <= now) {
            Waiter& w = *first;
            std::erase(w.conn->waiting, &w);
            settle(w);
        }
        if (first && !armed) arm(first->deadline);
        resumeWoken();
    }
    // With no ask left the loop has nothing pending.
    void idle() {
        boost::system::error_code ignored;
        if (reading && ready) ready->cancel(ignored);
        if (armed && alarm) {
            alarm->cancel();
            armed = false;
        }
    }
    // The sleeping asks' handlers, for the loop's end: dropping them ends
    // their coroutines.
    std::vector<std::move_only_function<void()>> abandon() {
        std::vector<std::move_only_function<void()>> out = std::move(woken);
        woken.clear();
        while (first) {
            Waiter& w = *first;
            unlist(w);
            if (w.resume) out.push_back(std::exchange(w.resume, nullptr));
        }
        return out;
    }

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
        // Ends the coroutines of the asks still sleeping (their frames hold
        // the shelf), then the sockets.
        (void)shelf->abandon();
        for (auto& [pool, byAddress] : shelf->pools)
            for (auto& [address, slots] : byAddress)
                for (auto& c : slots)
                    if (c) c->close();
        shelf->pools.clear();
        // Before the reactor goes; the set itself stays until its last socket has left it.
        shelf->ready.reset();
        shelf->alarm.reset();
    }
};

std::shared_ptr<Shelf> shelfOf(const asio::any_io_executor& ex) {
    auto& ctx = asio::query(ex, asio::execution::context);
    // The shelf of the loop this thread asked on last: a loop's asks all come
    // from its thread, so the context's registry (a lock each look-up) is
    // consulted once per loop. A shelf alive is its context's: it goes with it.
    thread_local struct {
        const asio::execution_context* ctx = nullptr;
        std::weak_ptr<Shelf> shelf;
    } last;
    if (last.ctx == &ctx)
        if (auto shelf = last.shelf.lock()) return shelf;
    if (!asio::has_service<LoopSockets>(ctx)) {
        // The reactor's services come first, as services are shut down and
        // destroyed newest first: they outlive the shelf.
        asio::steady_timer timer(ex);
        asio::posix::stream_descriptor descriptor(ex);
    }
    std::shared_ptr<Shelf> shelf = asio::use_service<LoopSockets>(ctx).shelf;
    last = {&ctx, shelf};
    return shelf;
}

Result<std::shared_ptr<Conn>> openConn(Shelf& shelf, const Upstream& to, base::Clock::time_point now);

auto sleepUntilSettled(Shelf& shelf, Waiter& w) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&shelf, &w](auto handler) {
            w.resume = std::move(handler);
            shelf.sleep(w);
        },
        asio::use_awaitable);
}

// While asks wait on the loop, reads the datagrams of the sockets its epoll set
// finds ready, handing each reply to the ask it answers.
asio::awaitable<void> readReplies(std::shared_ptr<Shelf> shelf);

}  // namespace

UdpPool::UdpPool(const base::Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

UdpPool::~UdpPool() { Close(); }

void UdpPool::Close() { state_->closed.store(true, std::memory_order_release); }

bool UdpPool::closed() const { return state_->closed.load(std::memory_order_acquire); }

std::size_t UdpPool::open(const asio::any_io_executor& ex, std::string_view address) const {
    const Shelf& shelf = *shelfOf(ex);
    auto p = shelf.pools.find(state_->id);
    if (p == shelf.pools.end()) return 0;
    auto q = p->second.find(address);
    if (q == p->second.end()) return 0;
    return static_cast<std::size_t>(
        std::count_if(q->second.begin(), q->second.end(), [](const auto& c) { return c && c->open(); }));
}

asio::awaitable<UdpPool::Outcome> UdpPool::Ask(std::span<std::uint8_t> msg, const wire::Question& question,
                                               const Upstream& to, std::chrono::steady_clock::time_point deadline,
                                               Via via) {
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Shelf> shelf = shelfOf(ex);
    if (auto st = shelf->start(ex); !st) co_return Outcome{fail(st.error())};
    const auto now = clock_.Now();

    std::shared_ptr<Conn> c;
    if (via == Via::Pool && !closed()) {
        auto& byAddress = shelf->pools[state_->id];
        auto q = byAddress.find(to.address);
        if (q == byAddress.end()) q = byAddress.try_emplace(to.address).first;
        std::shared_ptr<Conn>& slot = q->second[randomQueryID() % kPerAddress];
        if (slot && (slot->retired || !slot->open() || now - slot->opened >= kLife || slot->asks >= kMaxAsks)) {
            slot->retired = true;
            slot->closeIfDone();
            slot.reset();
        }
        if (!slot) {
            auto opened = openConn(*shelf, to, now);
            if (!opened) co_return Outcome{fail(opened.error())};
            slot = std::move(*opened);
        }
        c = slot;
    } else {
        if (auto p = shelf->pools.find(state_->id); p != shelf->pools.end() && closed()) {
            shelf->retire(p->second);
            shelf->pools.erase(p);
        }
        auto opened = openConn(*shelf, to, now);
        if (!opened) co_return Outcome{fail(opened.error())};
        c = std::move(*opened);
        c->retired = true;  // carries this ask alone
    }
    const bool reused = c->asks > 0;
    ++c->asks;

    std::uint16_t id = randomQueryID();
    while (c->idWaits(id)) id = randomQueryID();
    wire::setID(msg, id);

    Waiter w{.id = id, .question = &question, .conn = c.get(), .deadline = deadline};
    c->waiting.push_back(&w);
    ++shelf->waiting;
    // However the ask ends, it leaves the socket; the loop's last one out stops
    // the reader and the alarm, so a loop with nothing asked has nothing pending.
    struct Leave {
        Shelf& s;
        Conn& c;
        Waiter& w;
        ~Leave() {
            s.unlist(w);
            std::erase(c.waiting, &w);
            c.closeIfDone();
            if (--s.waiting == 0) s.idle();
        }
    } leave{*shelf, *c, w};

    // A reply's readiness stays in the set until read, so the reader may start
    // before or after the query goes.
    if (!shelf->reading) {
        shelf->reading = true;
        asio::co_spawn(ex, readReplies(shelf), asio::detached);
    }
    for (;;) {
        if (::send(c->fd.get(), msg.data(), msg.size(), 0) >= 0) break;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            c->retired = true;  // a socket that saw an error takes no more asks
            co_return Outcome{fail(ioError(to.address, err)), reused};
        }
        // The send buffer is full (for UDP only while the kernel still holds
        // earlier datagrams): try again shortly, up to the deadline.
        if (std::chrono::steady_clock::now() + kSendRetry >= deadline) break;
        asio::steady_timer pause(ex, kSendRetry);
        (void)co_await pause.async_wait(kAwait);
    }
    // The reader may have found the reply during a send that had to wait; else
    // the ask sleeps until its reply, its socket's failure or its deadline.
    if (!w.done) co_await sleepUntilSettled(*shelf, w);
    if (w.result) co_return Outcome{std::move(*w.result), reused};
    co_return Outcome{fail(fmt::format("udp {}: i/o timeout", to.address)), reused};
}

namespace {

Result<std::shared_ptr<Conn>> openConn(Shelf& shelf, const Upstream& to, base::Clock::time_point now) {
    auto c = std::make_shared<Conn>(shelf.poll.get());
    c->peer = to.endpoint;
    c->address = to.address;
    c->opened = now;
    base::UniqueFd fd(::socket(to.endpoint.protocol().family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int err = fd.valid() ? bindRandomPort(fd.get(), to.endpoint) : errno;
    if (!err && ::connect(fd.get(), to.endpoint.data(), static_cast<socklen_t>(to.endpoint.size())) != 0) err = errno;
    // Edge-triggered: the set reports the socket again at each datagram that
    // comes, so it is never re-armed.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.ptr = c.get();
    if (!err && ::epoll_ctl(shelf.poll.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) err = errno;
    if (err) return fail(ioError(to.address, err));
    c->fd = std::move(fd);
    return c;
}

// Reads what waits on the socket now, in batches.
void drain(Conn& c, Shelf& s) {
    if (!c.open()) return;
    if (!s.buf) s.buf.reset(new std::uint8_t[kReadBatch * kReadSize]);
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
        const int n = ::recvmmsg(c.fd.get(), s.hdrs.data(), kReadBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            s.failAll(c, ioError(c.address, err));
            c.retired = true;
            return;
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
                    s.finish(c, w, fail(fmt::format("udp {}: malformed reply", c.address)));
                    break;
                case ReplyVerdict::Accept:
                    // Late even when a held-up loop finds it ready together
                    // with the deadline: the loop's alarm ends the ask.
                    if (std::chrono::steady_clock::now() >= w.deadline) break;
                    s.finish(c, w, wire::Bytes(reply.begin(), reply.end()));
                    break;
            }
        }
        // Datagrams left when no ask waits (late or forged ones) are read with
        // the next that comes.
        if (n < kReadBatch || c.waiting.empty()) return;
    }
}

asio::awaitable<void> readReplies(std::shared_ptr<Shelf> shelf) {
    Shelf& s = *shelf;
    while (s.waiting > 0) {
        auto [ec] = co_await s.ready->async_wait(asio::posix::stream_descriptor::wait_read, kAwait);
        if (s.waiting == 0 || !s.ready || !s.ready->is_open()) break;
        // A failed wait ends the reader: the asks waiting end at their deadlines.
        if (ec && ec != asio::error::operation_aborted) break;
        // One look at the set covers every socket ready; the drains cannot
        // close a socket (only an ask leaving does, and the asks they settle
        // go on only after the look), so each event's is alive.
        for (;;) {
            const int n = ::epoll_wait(s.poll.get(), s.events.data(), kReadyBatch, 0);
            if (n < 0 && errno == EINTR) continue;
            for (int i = 0; i < n; ++i) drain(*static_cast<Conn*>(s.events[i].data.ptr), s);
            s.resumeWoken();
            if (n < kReadyBatch) break;
        }
    }
    s.reading = false;
}

}  // namespace

}  // namespace wardlet::dns
