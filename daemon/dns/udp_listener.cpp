/*
 * Serves DNS on one UDP socket from one thread: a coroutine drains datagrams in batches, passes
 * accepted ones to the query handler and gathers replies for a joint send. A reply written during
 * the handler call uses a writer tied to its batch slot. A later one uses a detached writer, which
 * joins the batch on the listener's thread and sends directly from other threads. Detached writers
 * share the descriptor and a closed flag with the listener, so replies arriving after Stop are
 * dropped. Shutdown needs Stop before Join, the order the destructor follows.
 */
#include "dns/udp_listener.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/thread_name.hpp"
#include "base/thread_role.hpp"
#include "dns/acceptance.hpp"

namespace wardlet::dns {
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Room for both kinds of packet info, so whichever the kernel attaches will fit.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo));

// Returns the address and, through port, the port in host order. A v4-mapped IPv6 source, as a
// dual-stack socket reports IPv4 clients, comes back as plain IPv4, so one client looks the same
// on either kind of socket.
asio::ip::address toAddress(const sockaddr_storage& ss, std::uint16_t& port) {
    if (ss.ss_family == AF_INET) {
        const auto& sin = reinterpret_cast<const sockaddr_in&>(ss);
        port = ntohs(sin.sin_port);
        return asio::ip::address_v4(ntohl(sin.sin_addr.s_addr));
    }
    const auto& sin6 = reinterpret_cast<const sockaddr_in6&>(ss);
    port = ntohs(sin6.sin6_port);
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &sin6.sin6_addr, 16);
    asio::ip::address_v6 v6(b, sin6.sin6_scope_id);
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
    return v6;
}

// Keeps the local address the datagram was sent to, so that the reply can leave from it; otherwise
// routing could pick another source address and the client would not match the reply to its query.
void readPktInfo(msghdr& h, UdpListener::Peer& p) {
    // Peer slots are reused, so a destination left by an earlier datagram must not carry over.
    p.hasDst = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            std::memcpy(&p.dst6, CMSG_DATA(c), sizeof(in6_pktinfo));
            p.dst6.ipi6_ifindex = 0;  // let routing pick the interface
            p.dstFamily = AF_INET6;
            p.hasDst = true;
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            std::memcpy(&p.dst4, CMSG_DATA(c), sizeof(in_pktinfo));
            // On receive the packet's destination is in ipi_addr, but a send takes its source
            // address from ipi_spec_dst.
            p.dst4.ipi_spec_dst = p.dst4.ipi_addr;
            p.dst4.ipi_ifindex = 0;
            p.dstFamily = AF_INET;
            p.hasDst = true;
        }
    }
}

// Fills the header of one outgoing datagram (iov must outlive the send).
void prepareSend(msghdr& h, const UdpListener::Peer& p, iovec* iov, std::uint8_t* control) {
    std::memset(&h, 0, sizeof(h));
    // The header points into p and control as well as iov, so these too must stay in place until
    // the send.
    h.msg_name = const_cast<sockaddr_storage*>(&p.addr);
    h.msg_namelen = p.addrLen;
    h.msg_iov = iov;
    h.msg_iovlen = 1;
    // With no recorded destination, no control data is attached and the kernel picks the source
    // address.
    if (!p.hasDst) return;
    h.msg_control = control;
    cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
    if (p.dstFamily == AF_INET6) {
        h.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        std::memcpy(CMSG_DATA(c), &p.dst6, sizeof(in6_pktinfo));
    } else {
        h.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        std::memcpy(CMSG_DATA(c), &p.dst4, sizeof(in_pktinfo));
    }
}

void sendOne(int fd, const UdpListener::Peer& p, std::span<const std::uint8_t> msg) {
    iovec iov{const_cast<std::uint8_t*>(msg.data()), msg.size()};
    alignas(cmsghdr) std::uint8_t control[kControlSize];
    msghdr h;
    prepareSend(h, p, &iov, control);
    // Only an interrupted call is retried; on other errors, a full socket buffer included, the
    // reply is dropped, and MSG_DONTWAIT keeps the caller from blocking.
    while (::sendmsg(fd, &h, MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
}

// The listener whose thread this is, if any.
thread_local UdpListener* currentListener = nullptr;

}  // namespace

// A writer that outlives its batch, usable from any thread. On the listener's
// own thread its reply joins the listener's send batch; elsewhere it is sent at
// once.
class UdpListener::DetachedWriter final : public ResponseWriter {
public:
    DetachedWriter(std::shared_ptr<SendState> state, const Peer& peer, asio::ip::address ip, std::uint16_t port,
                   asio::any_io_executor ex)
        : state_(std::move(state)), peer_(peer), ip_(ip), port_(port), ex_(std::move(ex)) {}

    const asio::ip::address& RemoteIP() const override { return ip_; }
    std::uint16_t RemotePort() const override { return port_; }
    bool IsUDP() const override { return true; }
    void WriteMsg(std::span<const std::uint8_t> reply) override {
        // The first reply wins; later calls on this writer do nothing.
        if (written_) return;
        written_ = true;
        // Its own thread runs only while the listener lives, and there alone is
        // closed written: no lock is needed to read it.
        if (currentListener != nullptr && currentListener == state_->owner) {
            if (!state_->closed) currentListener->sendLater(peer_, reply);
            return;
        }
        // Holding the shared lock across the send keeps Stop, which locks exclusively, from
        // closing the descriptor midway, while several threads may still send at once.
        std::shared_lock lock(state_->mu);
        if (!state_->closed) sendOne(state_->fd, peer_, reply);
    }
    std::unique_ptr<ResponseWriter> Detach() override {
        return std::make_unique<DetachedWriter>(state_, peer_, ip_, port_, ex_);
    }
    asio::any_io_executor Executor() const override { return ex_; }

private:
    std::shared_ptr<SendState> state_;
    // A copy, because the batch slot it came from is overwritten by a later receive.
    Peer peer_;
    asio::ip::address ip_;
    std::uint16_t port_;
    asio::any_io_executor ex_;
    bool written_ = false;
};

// Buffers allocated once and reused. Index i in the receive arrays and peers belongs to one
// datagram, index k in the send arrays to one reply, and the slots below outCount are waiting to
// be sent.
struct UdpListener::Batch {
    std::array<mmsghdr, kBatch> in{};
    std::array<iovec, kBatch> inIov{};
    std::array<Peer, kBatch> peers{};
    std::array<std::array<std::uint8_t, kRecvSize>, kBatch> inBuf{};
    std::array<std::array<std::uint8_t, kControlSize>, kBatch> inControl{};

    std::array<mmsghdr, kBatch> out{};
    std::array<iovec, kBatch> outIov{};
    std::array<std::array<std::uint8_t, kSendSize>, kBatch> outBuf{};
    std::array<std::array<std::uint8_t, kControlSize>, kBatch> outControl{};
    std::array<Peer, kBatch> outPeers{};  // of later replies, whose writers may be gone by the flush
    int outCount = 0;
    bool flushPosted = false;
};

// The writer of one datagram of the current batch; replies join the batch's send.
class UdpListener::FastWriter final : public ResponseWriter {
public:
    FastWriter(UdpListener& l, int slot) : l_(l), slot_(slot) {
        ip_ = toAddress(l.batch_->peers[slot].addr, port_);
    }
    const asio::ip::address& RemoteIP() const override { return ip_; }
    std::uint16_t RemotePort() const override { return port_; }
    bool IsUDP() const override { return true; }

    void WriteMsg(std::span<const std::uint8_t> reply) override {
        if (written_) return;
        written_ = true;
        Batch& b = *l_.batch_;
        const Peer& peer = b.peers[slot_];
        // Too large for a send slot, so it goes out at once, ahead of replies already queued.
        if (reply.size() > kSendSize) {
            sendOne(l_.state_->fd, peer, reply);
            return;
        }
        // Later replies may have filled the batch already.
        if (b.outCount == kBatch) l_.flush();
        int k = b.outCount++;
        std::memcpy(b.outBuf[k].data(), reply.data(), reply.size());
        b.outIov[k] = {b.outBuf[k].data(), reply.size()};
        // The header points at the peer in the receive slot without copying it. That holds because
        // serve flushes after handleBatch and before the next receive overwrites the slot.
        prepareSend(b.out[k].msg_hdr, peer, &b.outIov[k], b.outControl[k].data());
    }
    std::unique_ptr<ResponseWriter> Detach() override {
        return std::make_unique<DetachedWriter>(l_.state_, l_.batch_->peers[slot_], ip_, port_, Executor());
    }
    asio::any_io_executor Executor() const override { return l_.io_.get_executor(); }

private:
    UdpListener& l_;
    int slot_;
    asio::ip::address ip_;
    std::uint16_t port_ = 0;
    bool written_ = false;
};

UdpListener::UdpListener(int fd, bool wildcard, QueryHandler& handler)
    : handler_(handler),
      wildcard_(wildcard),
      sock_(io_),
      state_(std::make_shared<SendState>()),
      batch_(std::make_unique<Batch>()) {
    sockaddr_storage local{};
    socklen_t len = sizeof(local);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    // From here sock_ owns fd, and closing sock_ closes it; state_->fd is the same number, kept
    // for the raw system calls.
    sock_.assign(local.ss_family == AF_INET6 ? udp::v6() : udp::v4(), fd);
    state_->fd = fd;
    state_->owner = this;
    if (wildcard_) {
        int on = 1;
        if (local.ss_family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof(on));
        else
            ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    }
    Batch& b = *batch_;
    // These pointers stay valid for the life of the batch, so serve resets only the fields that a
    // receive changes.
    for (int i = 0; i < kBatch; ++i) {
        b.inIov[i] = {b.inBuf[i].data(), kRecvSize};
        msghdr& h = b.in[i].msg_hdr;
        h.msg_iov = &b.inIov[i];
        h.msg_iovlen = 1;
    }
}

UdpListener::~UdpListener() {
    Stop();
    Join();
}

void UdpListener::Start() {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] {
        base::setThreadName("dns-udp");
        base::setThreadRole(base::ThreadRole::Serving);
        // Lets a detached writer recognise this thread and queue its reply instead of sending it
        // directly.
        currentListener = this;
        io_.run();
        currentListener = nullptr;
    });
}

void UdpListener::Stop() {
    if (!thread_.joinable()) {
        // Never started (or already joined): close here.
        std::unique_lock lock(state_->mu);
        if (!state_->closed) {
            state_->closed = true;
            boost::system::error_code ignored;
            sock_.close(ignored);
        }
        return;
    }
    // Closing runs on the listener's thread, so code there can read closed without the lock. Call
    // this from another thread: the listener's own would wait for a task that it must run itself.
    std::promise<void> done;
    asio::post(io_, [this, &done] {
        std::unique_lock lock(state_->mu);
        if (!state_->closed) {
            state_->closed = true;
            boost::system::error_code ignored;
            sock_.close(ignored);
        }
        done.set_value();
    });
    done.get_future().wait();
}

void UdpListener::Join() {
    // Lets io_.run() return once nothing is pending. Without a Stop first, the wait in serve would
    // keep the loop running and the join would not end.
    work_.reset();
    if (thread_.joinable()) thread_.join();
}

asio::awaitable<void> UdpListener::serve() {
    Batch& b = *batch_;
    const int fd = state_->fd;
    for (;;) {
        for (int rounds = 0;; ++rounds) {
            for (int i = 0; i < kBatch; ++i) {
                // The kernel overwrites the name length, control length and flags on receive, so
                // they must be set again before the slot is reused.
                msghdr& h = b.in[i].msg_hdr;
                h.msg_name = &b.peers[i].addr;
                h.msg_namelen = sizeof(sockaddr_storage);
                h.msg_control = wildcard_ ? b.inControl[i].data() : nullptr;
                h.msg_controllen = wildcard_ ? kControlSize : 0;
                h.msg_flags = 0;
            }
            int n = ::recvmmsg(fd, b.in.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // drained (or an error the next readiness wait reports)
            handleBatch(n);
            flush();
            // A batch that is not full means the queue was drained, which saves a receive that
            // would most likely find nothing.
            if (n < kBatch) break;
            // Under a flood let the lookups running on this thread make progress too.
            if (rounds % 4 == 3) {
                // With full batches and no interrupted calls, rounds reads 3, 7, 11 here, so the
                // loop yields after every fourth batch.
                co_await asio::post(io_, asio::use_awaitable);
                // Stop may have run during the yield, and the descriptor must not be used after
                // that.
                if (state_->closed) co_return;
            }
        }
        // Closing the socket ends this wait with an error code, which is how Stop finishes the
        // coroutine.
        auto [ec] = co_await sock_.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec || state_->closed) co_return;
    }
}

void UdpListener::handleBatch(int n) {
    Batch& b = *batch_;
    for (int i = 0; i < n; ++i) {
        msghdr& h = b.in[i].msg_hdr;
        if (h.msg_flags & MSG_TRUNC) continue;  // larger than any genuine query
        Peer& peer = b.peers[i];
        // The kernel has stored the real address length here; the reply needs it as its
        // destination length.
        peer.addrLen = h.msg_namelen;
        if (wildcard_) readPktInfo(h, peer);
        std::span<const std::uint8_t> msg(b.inBuf[i].data(), b.in[i].msg_len);
        wire::Info info;
        Acceptance a = accept(msg, info);
        if (a == Acceptance::Drop) continue;
        // This writer lives for one iteration, so a handler that answers later must call Detach
        // before returning.
        FastWriter w(*this, i);
        if (a == Acceptance::Serve) {
            handler_.ServeDNS(w, msg, info);
        } else {
            wire::Bytes refusal;
            buildRefusal(msg, a, refusal);
            w.WriteMsg(refusal);
        }
    }
}

// Runs on the listener's thread only, since the batch has no lock.
void UdpListener::sendLater(const Peer& peer, std::span<const std::uint8_t> reply) {
    Batch& b = *batch_;
    if (reply.size() > kSendSize) {
        sendOne(state_->fd, peer, reply);
        return;
    }
    if (b.outCount == kBatch) flush();
    const int k = b.outCount++;
    b.outPeers[k] = peer;
    std::memcpy(b.outBuf[k].data(), reply.data(), reply.size());
    b.outIov[k] = {b.outBuf[k].data(), reply.size()};
    prepareSend(b.out[k].msg_hdr, b.outPeers[k], &b.outIov[k], b.outControl[k].data());
    // One posted flush serves a whole round: of three late replies, the first posts it and the
    // other two just join the batch.
    if (b.flushPosted) return;
    // Runs after the work ready now, which holds the other lookups this round
    // of upstream replies ends.
    b.flushPosted = true;
    asio::post(io_, [this] {
        batch_->flushPosted = false;
        // After closing, the descriptor number may belong to something else, so queued replies are
        // discarded. If serve has flushed in the meantime, outCount is 0 and flush does nothing.
        if (state_->closed) batch_->outCount = 0;
        else flush();
    });
}

void UdpListener::flush() {
    Batch& b = *batch_;
    int sent = 0;
    while (sent < b.outCount) {
        // sendmmsg stops at a datagram that fails and returns the count sent before it. With 5
        // queued, a result of 2 moves sent to 2; an error on the next call skips the third, and
        // the last two go from index 3.
        int r = ::sendmmsg(state_->fd, b.out.data() + sent, static_cast<unsigned>(b.outCount - sent), MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ++sent;  // that datagram cannot go now (full buffer, bad peer): drop it
            continue;
        }
        sent += r;
    }
    b.outCount = 0;
}

}  // namespace wardlet::dns
