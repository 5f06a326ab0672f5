#pragma once

// The live feed: every recorded query offered to each live-stream subscriber.
//
// Publish runs on the DNS worker threads for every recorded query, so it does
// no stream work there: it copies the record once, into one shared Record,
// and queues it (kQueue at most; a full queue drops the record and counts it)
// for the hub's own thread, which offers it to every subscriber: filters run
// there, and each subscriber has a fixed ring of kBuffer records (allocated
// when it subscribes) where a full ring misses the record and counts it. A
// subscriber whose ring stays full for kStallLimit (on the hub's clock) is
// ended: a stream that cannot keep up is closed rather than fed for ever.
// The JSON text of a record is made once, by the first reader that wants it.
// Locks: the queue's lock, held by Publish only to append; the hub's lock
// (shared for the fan-out, exclusive to add or remove a subscriber), then one
// subscriber's lock, held only to put one record in or take the ring's
// records out.
//
// Live streams subscribe under a key (the client, or the administrator's
// source address): at most kPerKey per key and kTotal in all, so no caller can
// pin the daemon's memory; End finishes every stream of a key at once (a
// revoked or deleted client, a client given a new token).

#include <cstddef>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "model/query.hpp"

namespace wardlet::api {

class Hub {
public:
    static constexpr std::size_t kBuffer = 64;
    static constexpr std::size_t kQueue = 4096;
    static constexpr std::chrono::seconds kStallLimit{30};

    class Record {
    public:
        explicit Record(const model::Query& q) : query(q) {}
        const model::Query query;
        // model::toJson of the query, dumped; made on the first call.
        const std::string& JSON() const;
        // The client owning the query's address: find(address), called once
        // for all the subscribers' filters that ask.
        template <class Find>
        const std::string& Owner(Find&& find) const {
            std::call_once(ownerOnce_, [&] { owner_ = find(query.Client); });
            return owner_;
        }

    private:
        mutable std::once_flag once_, ownerOnce_;
        mutable std::string json_, owner_;
    };
    using Entry = std::shared_ptr<const Record>;
    static constexpr std::size_t kPerKey = 8;
    static constexpr std::size_t kTotal = 256;

    // Which records one subscriber wants; empty: all.
    using Filter = std::function<bool(const Record&)>;

    class Subscriber {
    public:
        Subscriber(Filter filter, std::function<void()> notify);
        // Moves the buffered records, oldest first, into out; their number.
        std::size_t Take(std::vector<Entry>& out);
        // Records missed because the buffer was full.
        std::uint64_t Missed() const;
        // True once End named this subscriber's key, or its ring stayed
        // full for kStallLimit; it gets nothing more.
        bool Ended() const { return ended_.load(std::memory_order_acquire); }
        // Ended because its ring stayed full for kStallLimit.
        bool Stalled() const { return stalled_.load(std::memory_order_acquire); }

    private:
        friend class Hub;
        void offer(const Entry& e, base::Clock::time_point now);
        void end();

        std::string key_;
        std::atomic<bool> ended_{false};
        std::atomic<bool> stalled_{false};
        const Filter filter_;
        const std::function<void()> notify_;
        mutable std::mutex mu_;
        std::vector<Entry> ring_;
        std::size_t head_ = 0;
        std::size_t size_ = 0;
        std::uint64_t missed_ = 0;
        std::optional<base::Clock::time_point> fullSince_;  // the first miss since the last Take
    };

    // Holds a subscription; destroying it unsubscribes.
    class Subscription {
    public:
        Subscription(Hub& hub, std::shared_ptr<Subscriber> sub) : hub_(&hub), sub_(std::move(sub)) {}
        Subscription(Subscription&& o) noexcept : hub_(o.hub_), sub_(std::move(o.sub_)) {}
        Subscription& operator=(Subscription&&) = delete;
        ~Subscription();
        Subscriber& operator*() const { return *sub_; }
        Subscriber* operator->() const { return sub_.get(); }

    private:
        Hub* hub_;
        std::shared_ptr<Subscriber> sub_;
    };

    explicit Hub(const base::Clock& clock = base::systemClock());
    // Joins the hub's thread; what is still queued is dropped.
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // notify is called on the hub's thread when a record was buffered in an
    // empty ring (a reader takes the whole ring each time, so it is called
    // again once the ring was emptied) and when the subscriber is ended; it
    // must not block (post to an executor, wake a waiter).
    Subscription Subscribe(Filter filter = {}, std::function<void()> notify = {});
    // A subscription under key, none when key already holds kPerKey or the
    // hub kTotal subscribers.
    std::optional<Subscription> SubscribeAs(std::string key, Filter filter = {},
                                            std::function<void()> notify = {});
    // Ends every subscriber of key: each is marked ended and notified.
    void End(std::string_view key);
    // Queues the record for the subscribers, without waiting; nothing when
    // there are none.
    void Publish(const model::Query& q);
    // Returns once every record published before the call was offered.
    void Flush();
    std::size_t Subscribers() const;
    // Records dropped because the queue was full.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void unsubscribe(const Subscriber* sub);
    void fanOut(std::stop_token stop);

    const base::Clock& clock_;
    mutable std::shared_mutex mu_;
    std::vector<std::shared_ptr<Subscriber>> subs_;
    std::atomic<std::size_t> count_{0};  // subs_.size(), read by Publish without the lock

    std::mutex queueMu_;  // guards the four below
    std::condition_variable_any queued_, offered_;
    std::deque<Entry> queue_;
    std::uint64_t published_ = 0;  // records queued so far
    std::uint64_t done_ = 0;       // of those, offered or dropped
    std::atomic<std::uint64_t> dropped_{0};
    std::jthread thread_;  // last: stopped and joined before the members it uses go
};

}  // namespace wardlet::api
