#pragma once

// The lookup coalescer: identical cache misses that arrive while a lookup for them runs
// wait for it and share its result instead of starting their own.
//
// Public API (namespace wardlet::dns):
//   FlightGroup<T>::Do(key, fn)  awaitable; runs fn() (an awaitable<T>) unless a call for
//                                key is running, in which case it waits for that call.
//                                Returns the result (shared by every caller, never to be
//                                changed) and whether it was shared (false for the leader)
//
// Waiting never blocks a thread: a follower parks its completion handler on the call and
// the leader posts it to the follower's own executor when the lookup ends. 64 shards, each
// with a mutex held only for one map operation. If fn throws, the followers get T{}.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dns/fnv.hpp"

namespace wardlet::dns {

template <class T>
class FlightGroup {
public:
    using Value = std::shared_ptr<const T>;

    template <class Fn>
    boost::asio::awaitable<std::pair<Value, bool>> Do(std::string key, Fn fn) {
        Shard& s = shards_[shardOf(key)];
        std::shared_ptr<Call> call;
        // The leader's key, as the map holds it: a node stays put until erased,
        // and only the leader erases it.
        const std::string* own = nullptr;
        {
            std::lock_guard lock(s.mu);
            auto [it, inserted] = s.m.try_emplace(std::move(key));  // moved from only when inserted
            if (inserted) {
                it->second = std::make_shared<Call>();
                own = &it->first;
            }
            call = it->second;
        }
        // The result lives in its call: one allocation for both.
        const Value val(call, &call->val);
        if (!own) {
            co_await wait(call);
            co_return std::pair{val, true};
        }
        try {
            call->val = co_await fn();  // read by the followers only once done is set
        } catch (...) {
            call->val = T{};
        }
        std::vector<std::move_only_function<void()>> waiters;
        {
            std::lock_guard lock(s.mu);
            s.m.erase(s.m.find(*own));
        }
        {
            std::lock_guard lock(call->mu);
            call->done = true;
            waiters.swap(call->waiters);
        }
        for (auto& w : waiters) w();
        co_return std::pair{val, false};
    }

    // Keys whose lookup runs now (for tests).
    std::size_t Running() {
        std::size_t n = 0;
        for (Shard& s : shards_) {
            std::lock_guard lock(s.mu);
            n += s.m.size();
        }
        return n;
    }

private:
    struct Call {
        std::mutex mu;
        bool done = false;
        T val;
        std::vector<std::move_only_function<void()>> waiters;
    };
    struct alignas(64) Shard {
        std::mutex mu;
        std::unordered_map<std::string, std::shared_ptr<Call>> m;
    };

    static auto wait(std::shared_ptr<Call> call) {
        return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [call](auto handler) {
                auto ex = boost::asio::get_associated_executor(handler);
                auto resume = [h = std::move(handler), ex]() mutable { boost::asio::post(ex, std::move(h)); };
                std::unique_lock lock(call->mu);
                if (call->done) {
                    lock.unlock();
                    resume();
                    return;
                }
                call->waiters.emplace_back(std::move(resume));
            },
            boost::asio::use_awaitable);
    }

    std::array<Shard, 64> shards_;
};

}  // namespace wardlet::dns
