#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"

namespace wardlet::blocklist {

// Stores names that the Matcher blocked at run time as global deny rules, so
// the next rebuild keeps them. The on-block hook only queues (it runs on DNS
// tasks); one worker thread drains the bounded queue. A full queue drops the
// name and counts it: the block itself still holds until the next rebuild.
class BlockPersister {
public:
    using Store = std::function<Status(const std::string& name)>;

    explicit BlockPersister(Store store, std::size_t capacity = 4096);
    ~BlockPersister();  // finishes the queued names, then joins
    BlockPersister(const BlockPersister&) = delete;
    BlockPersister& operator=(const BlockPersister&) = delete;

    // Never blocks.
    void Enqueue(std::string_view name);
    std::uint64_t Dropped() const;

private:
    void run(std::stop_token stop);

    Store store_;
    const std::size_t capacity_;
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::string> queue_;
    std::uint64_t dropped_ = 0;
    std::jthread worker_;
};

}  // namespace wardlet::blocklist
