#pragma once

// Counts store operations in flight so Close can wait for them and refuse
// every later call.

#include <condition_variable>
#include <mutex>
#include <utility>

namespace wardlet::store {

class Gate {
public:
    // Held by one operation for its whole run; empty when the gate was closed.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
        Pass& operator=(Pass&& o) noexcept {
            if (this != &o) {
                release();
                gate_ = std::exchange(o.gate_, nullptr);
            }
            return *this;
        }
        ~Pass() { release(); }
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        friend class Gate;
        explicit Pass(Gate* g) : gate_(g) {}
        void release() {
            if (gate_ != nullptr) std::exchange(gate_, nullptr)->leave();
        }
        Gate* gate_ = nullptr;
    };

    Pass Enter() {
        std::lock_guard lock(mu_);
        if (closed_) return Pass();
        ++active_;
        return Pass(this);
    }

    // Refuses new passes and waits until every pass in use is released.
    // Returns false when the gate was already closed.
    bool CloseAndWait() {
        std::unique_lock lock(mu_);
        if (closed_) return false;
        closed_ = true;
        idle_.wait(lock, [&] { return active_ == 0; });
        return true;
    }

private:
    void leave() {
        std::lock_guard lock(mu_);
        if (--active_ == 0) idle_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable idle_;
    int active_ = 0;
    bool closed_ = false;
};

}  // namespace wardlet::store
