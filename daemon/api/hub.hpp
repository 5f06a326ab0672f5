#pragma once

// The live feed: every recorded query offered to each live-stream subscriber.
//
// PublishAll runs on the query recorder's thread, once per recorded batch, so
// it does no stream work there: it copies each record once, into one shared
// Record, and queues the batch under one lock (kQueue records at most; what
// does not fit is dropped and counted) for the hub's own thread. That thread
// groups what arrives within kWindow (about one frame; less once half the
// queue is full) and offers the group
// to every subscriber at once: the records a view selects are filtered and
// encoded as server-sent events once per view, and that one Chunk is shared
// by every subscriber of the view, so a hundred streams cost one encoding.
//
// Each subscriber keeps what it has not taken yet. One that took everything
// it was given (it keeps up) receives the next window whole, however large;
// one still holding records has fallen behind, and keeps at most kBuffer of
// them: of the windows that come meanwhile it receives only as many records
// as fill it to kBuffer, the oldest first, and misses the rest. A subscriber
// that misses records for kStallLimit (on the hub's clock) without taking any
// is ended: a stream that cannot keep up is closed rather than fed for ever.
// Locks: the queue's lock, held by publishers only to append; the hub's lock
// (shared for the fan-out, exclusive to add or remove a subscriber), then one
// subscriber's lock, held only to put one window in or take what it holds.
//
// Live streams subscribe under a key (the client, or the administrator's
// source address): at most kPerKey per key and kTotal in all, so no caller can
// pin the daemon's memory; End finishes every stream of a key at once (a
// revoked or deleted client, a client given a new token).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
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
    // How long the hub gathers records before it offers them: one frame of
    // a display, so a busy stream is one write a frame, not one a record.
    static constexpr std::chrono::milliseconds kWindow{16};

    class Record {
    public:
        explicit Record(const model::Query& q) : query(q) {}
        const model::Query query;
        // model::toJson of the query, dumped; made on the first call.
        const std::string& JSON() const;
        // The client owning the query's address: find(address), called once
        // for all the views' filters that ask.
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
    // The client owning an address; empty for none.
    using OwnerOf = std::function<std::string(std::string_view address)>;
    // What a subscriber sees. Subscribers whose views have the same id must
    // select the same records: they share one filtering and one encoding.
    // The default view is every record.
    struct View {
        std::string id;
        Filter filter;
        // Set: instead of filter, the records whose address the client of
        // this id owns (none for an empty id), as ownerOf tells. The window
        // is sorted out by owner once for all such views, each record looked
        // up once, so many clients' streams cost one pass, not one each.
        std::optional<std::string> owner;
        OwnerOf ownerOf;
    };

    // One window's records for one view, with their events: "data: " and
    // the record's JSON and an empty line each, back to back.
    struct Chunk {
        std::vector<Entry> records;
        std::string text;
        std::vector<std::size_t> ends;  // where each record's event ends in text
    };
    // The first count records of a chunk: what one subscriber received of it.
    struct Piece {
        std::shared_ptr<const Chunk> chunk;
        std::size_t count = 0;
        std::span<const Entry> Records() const { return {chunk->records.data(), count}; }
        std::string_view Text() const { return {chunk->text.data(), count ? chunk->ends[count - 1] : 0}; }
    };

    class Subscriber {
    public:
        Subscriber(View view, std::function<void()> notify);
        // Moves what it holds, oldest first, into out; the number of records.
        std::size_t Take(std::vector<Piece>& out);
        // Records missed because it had fallen behind with a full ring.
        std::uint64_t Missed() const;
        // True once End named this subscriber's key, or it missed records
        // for kStallLimit; it gets nothing more.
        bool Ended() const { return ended_.load(std::memory_order_acquire); }
        // Ended because it missed records for kStallLimit.
        bool Stalled() const { return stalled_.load(std::memory_order_acquire); }

    private:
        friend class Hub;
        void offer(const std::shared_ptr<const Chunk>& chunk, base::Clock::time_point now);
        void end();

        std::string key_;
        std::atomic<bool> ended_{false};
        std::atomic<bool> stalled_{false};
        const View view_;
        const std::function<void()> notify_;
        mutable std::mutex mu_;
        std::deque<Piece> held_;
        std::size_t size_ = 0;  // records in held_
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

    // notify is called on the hub's thread when records were put in a
    // subscriber that held none (a reader takes all it holds each time, so
    // it is called again once it was emptied) and when the subscriber is
    // ended; it must not block (post to an executor, wake a waiter).
    Subscription Subscribe(View view = {}, std::function<void()> notify = {});
    // A subscription under key, none when key already holds kPerKey or the
    // hub kTotal subscribers.
    std::optional<Subscription> SubscribeAs(std::string key, View view = {}, std::function<void()> notify = {});
    // Ends every subscriber of key: each is marked ended and notified.
    void End(std::string_view key);
    // Queues the records, in order, for the subscribers, without waiting;
    // nothing when there are none.
    void PublishAll(std::span<const model::Query> batch);
    void Publish(const model::Query& q) { PublishAll({&q, 1}); }
    // Closes the window at once and returns once every record published
    // before the call was offered.
    void Flush();
    std::size_t Subscribers() const;
    // Records dropped because the queue was full.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    void unsubscribe(const Subscriber* sub);
    void fanOut(std::stop_token stop);
    // Offers one window to every subscriber; the hub's thread only.
    void offer(const std::vector<Entry>& window, base::Clock::time_point now);

    const base::Clock& clock_;
    mutable std::shared_mutex mu_;
    std::vector<std::shared_ptr<Subscriber>> subs_;
    std::atomic<std::size_t> count_{0};  // subs_.size(), read by publishers without the lock

    std::mutex queueMu_;  // guards the five below
    std::condition_variable_any queued_, offered_;
    std::vector<Entry> queue_;
    std::uint64_t published_ = 0;  // records queued so far
    std::uint64_t done_ = 0;       // of those, offered or dropped
    int flushing_ = 0;             // Flush calls waiting: no window to wait out
    std::atomic<std::uint64_t> dropped_{0};
    std::jthread thread_;  // last: stopped and joined before the members it uses go
};

}  // namespace wardlet::api
