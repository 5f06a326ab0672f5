#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace wardlet::base {

// A value and the mutex that guards it, kept together so the value can only
// be reached while the lock is held: lock() returns a holder that owns the
// lock and dereferences to the value; the lock is released with the holder.
// With a std::shared_mutex, lockShared() gives read-only access under a
// shared lock.
template <class T, class Mutex = std::mutex>
class Guarded {
public:
    template <class V, class Lock>
    class Holder {
    public:
        Holder(V& value, Mutex& mu) : lock_(mu), value_(&value) {}

        V& operator*() const { return *value_; }
        V* operator->() const { return value_; }

    private:
        Lock lock_;
        V* value_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Holder<T, std::unique_lock<Mutex>> lock() { return {value_, mu_}; }
    Holder<const T, std::unique_lock<Mutex>> lock() const { return {value_, mu_}; }

    Holder<const T, std::shared_lock<Mutex>> lockShared() const
        requires requires(Mutex& m) { m.lock_shared(); }
    {
        return {value_, mu_};
    }

private:
    mutable Mutex mu_;
    T value_;
};

}  // namespace wardlet::base
