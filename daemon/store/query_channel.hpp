#pragma once

// The query-log channel between the DNS path and the store's writer task.
//
// Producers never stall a DNS answer: TrySend drops and counts a record that
// finds the channel full. The DNS query recorder hands its batches over with
// SendAll, on its own thread: while the writer is receiving and keeps taking
// records, a full channel makes it wait for room rather than lose records
// (its own queue takes the answering threads' batches meanwhile), so only a
// writer that took nothing for StallAfter, or that has stopped, costs drops.
// The one consumer is Store::RunLogger, which takes records in bulk.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/query.hpp"

namespace wardlet::store {

class QueryChannel {
public:
    static constexpr std::size_t kDefaultCapacity = 32768;

    static constexpr std::chrono::milliseconds kDefaultStallAfter{5000};

    explicit QueryChannel(std::size_t capacity = kDefaultCapacity,
                          std::chrono::milliseconds stallAfter = kDefaultStallAfter);

    // False when the channel was full: the record is dropped and counted.
    bool TrySend(model::Query q);
    // A batch, in order, moved in. While a writer is receiving, waits for
    // room as long as it keeps taking records; the records that still do not
    // fit (no writer, or one that took nothing for StallAfter) are dropped
    // (left in qs) and counted, and their number returned.
    std::size_t SendAll(std::span<model::Query> qs);
    std::uint64_t Dropped() const;
    std::size_t Size() const;

    // The writer's bounds: senders wait for room only in between.
    void StartReceiving();
    void StopReceiving();

    // Moves up to max records into out (appending). Waits until at least one
    // is there, the deadline passes or stop is requested.
    std::size_t Receive(std::vector<model::Query>& out, std::size_t max, std::stop_token stop,
                        std::chrono::steady_clock::time_point deadline);
    // The same without waiting.
    std::size_t TryReceive(std::vector<model::Query>& out, std::size_t max);

private:
    std::size_t takeLocked(std::vector<model::Query>& out, std::size_t max);

    const std::chrono::milliseconds stallAfter_;
    mutable std::mutex mu_;
    std::condition_variable_any ready_;
    std::condition_variable room_;
    std::vector<model::Query> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool waiting_ = false;
    int sendersWaiting_ = 0;
    bool receiving_ = false;
    // The writer took nothing for stallAfter_ while a sender waited: later
    // senders drop at once until it takes records again.
    bool stalled_ = false;
    std::uint64_t dropped_ = 0;
};

// The distinct non-empty client addresses of one batch.
using ClientSet = std::unordered_set<std::string>;

struct LoggerHooks {
    // Told after every batch, also when its write failed, the batch's
    // addresses, on the writer task. Empty (the daemon's case) means the
    // client registry's Store::NoteClients, which makes a client for every
    // unknown address and stamps the owners' last-seen time; tests replace it
    // to watch the batches.
    std::function<void(const ClientSet&)> NoteClients;
    // Told how many records a failed write lost (a full disk, a read-only
    // data directory); the writer goes on with the next batch.
    std::function<void(std::size_t)> OnLost;
    // Told false at the first failed write and true at the first write that
    // succeeds after failures (readiness follows it).
    std::function<void(bool writing)> OnWriting;
    // Period of the flush of a partial batch.
    std::chrono::milliseconds Tick{1000};
};

}  // namespace wardlet::store
