#pragma once

// The live feed: every recorded query offered to each live-stream subscriber.
//
// Publish runs on the DNS worker threads for every recorded query, so it
// never waits for a subscriber: each has a fixed ring of kBuffer records
// (allocated when it subscribes), and a full ring misses the record and
// counts it. A record is copied once, into one shared Record, whatever the
// number of subscribers, and its JSON text is made once, by the first reader
// that wants it. Locks: the hub's lock (shared for Publish, exclusive to add
// or remove a subscriber), then one subscriber's lock, held only to put one
// record in or take the ring's records out.
//
// Live streams subscribe under a key (the client, or the administrator's
// source address): at most kPerKey per key and kTotal in all, so no caller can
// pin the daemon's memory; End finishes every stream of a key at once (a
// revoked or deleted client, a client given a new token).

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/query.hpp"

namespace wardlet::api {

class Hub {
public:
    static constexpr std::size_t kBuffer = 64;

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
        // True once End named this subscriber's key; it gets nothing more.
        bool Ended() const { return ended_.load(std::memory_order_acquire); }

    private:
        friend class Hub;
        void offer(const Entry& e);

        std::string key_;
        std::atomic<bool> ended_{false};
        const Filter filter_;
        const std::function<void()> notify_;
        mutable std::mutex mu_;
        std::vector<Entry> ring_;
        std::size_t head_ = 0;
        std::size_t size_ = 0;
        std::uint64_t missed_ = 0;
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

    // notify is called on the publishing thread when a record was buffered in
    // an empty ring or missed for a full one (a reader takes the whole ring
    // each time, so it is called again once the ring was emptied); it must
    // not block (post to an executor, wake a waiter).
    Subscription Subscribe(Filter filter = {}, std::function<void()> notify = {});
    // A subscription under key, none when key already holds kPerKey or the
    // hub kTotal subscribers.
    std::optional<Subscription> SubscribeAs(std::string key, Filter filter = {},
                                            std::function<void()> notify = {});
    // Ends every subscriber of key: each is marked ended and notified.
    void End(std::string_view key);
    void Publish(const model::Query& q);
    std::size_t Subscribers() const;

private:
    void unsubscribe(const Subscriber* sub);

    mutable std::shared_mutex mu_;
    std::vector<std::shared_ptr<Subscriber>> subs_;
};

}  // namespace wardlet::api
