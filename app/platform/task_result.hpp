#pragma once

#include <expected>
#include <utility>
#include <variant>

#include "base/result.hpp"

namespace wardlet::app {

// A value or an error, as the result of a QCoro task. std::expected<T, E>
// with a value type cannot be one under GCC 12's libstdc++: its unconstrained
// operator==(expected, U) is found for the handle comparison inside QCoro's
// awaiter and fails to compile. This is the part of std::expected the app
// uses (std::expected<void, E>, Status, is unaffected).
template <class T, class E>
class TaskResult {
public:
    TaskResult() = default;  // a default value; QCoro::waitFor needs one
    TaskResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    TaskResult(std::unexpected<G> e) : v_(std::in_place_index<1>, std::move(e.error())) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

// Result<T> of daemon/base, for tasks.
template <class T>
using TaskOutcome = TaskResult<T, Error>;

}  // namespace wardlet::app
