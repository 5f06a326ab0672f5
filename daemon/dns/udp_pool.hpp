#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "dns/upstream.hpp"
#include "dns/wire_message.hpp"

namespace wardlet::dns {

// Long-lived connected UDP sockets per event loop and resolver address, each
// carrying many asks at once, so a busy resolver is asked without a socket set-up
// per query. The loop's sockets sit in one epoll set of its own, whose
// readiness the loop's reactor reports: one reader per loop looks up the sockets
// with replies, reads each one's in batches (recvmmsg) and hands each reply to
// the ask it answers: one wait is armed per wake-up of the reader, however many
// sockets have replies, and none per socket or per reply. The asks' deadlines
// are kept by one alarm per loop, set for the earliest, not by a timer per ask.
//
// Against forged replies every ask goes out on one of 64 sockets per loop and
// address, drawn at random, each bound to a port drawn at random from the
// ephemeral range and replaced by a socket on a fresh port once it has lived
// kLife or carried kMaxAsks asks; its message ID is drawn at random among those
// not waiting on that socket. A reply counts only when it comes from the
// address and port asked (the socket is connected, and the source is checked
// again) and carries the ID, QR set and the question (name ignoring letter case,
// type, class) of a waiting ask; anything else is dropped.
//
// The sockets of a loop are touched only on that loop's thread: the executor
// asking must be a single-threaded event loop. A reader runs only while asks
// wait, so a loop with nothing asked has nothing pending and can end; its
// sockets are closed when the loop ends at the latest.
class UdpPool {
public:
    static constexpr std::size_t kPerAddress = 64;  // sockets per event loop and address
    static constexpr std::chrono::seconds kLife{10};
    static constexpr std::uint32_t kMaxAsks = 4096;

    // How the socket of an ask is chosen.
    enum class Via {
        Pool,     // one of the loop's sockets for the address
        Private,  // a socket of its own on a fresh port, closed afterwards
    };

    explicit UdpPool(const base::Clock& clock = base::systemClock());
    ~UdpPool();
    UdpPool(const UdpPool&) = delete;
    UdpPool& operator=(const UdpPool&) = delete;

    struct Outcome {
        Result<wire::Bytes> reply;
        bool reused = false;  // the socket had carried an ask before this one
    };

    // Sends msg (its ID is overwritten with the one drawn) and waits until a
    // reply matches question or the deadline passes. After Close every ask is
    // Private.
    boost::asio::awaitable<Outcome> Ask(std::span<std::uint8_t> msg, const wire::Question& question,
                                        const Upstream& to, std::chrono::steady_clock::time_point deadline,
                                        Via via);

    // Ends pooling; asks still work, each on a socket of its own. A loop's
    // sockets close at its next ask, or when they have no ask left, or when it ends.
    void Close();
    bool closed() const;

    // Sockets open for the address on the executor's loop (call it on that loop,
    // or while it does not run).
    std::size_t open(const boost::asio::any_io_executor& ex, std::string_view address) const;

private:
    struct State;

    const base::Clock& clock_;
    std::shared_ptr<State> state_;
};

}  // namespace wardlet::dns
