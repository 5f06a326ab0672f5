/*
 * Tells a name's first claim from repeats under one lock, evicting the oldest name when full.
 */
#include "intel/once_names.hpp"

namespace wardlet::intel {

bool OnceNames::claim(std::string_view name) {
    std::lock_guard lock(mu_);
    if (names_.contains(name)) return false;
    // With no capacity nothing is stored, and front() below needs a non-empty queue.
    if (cap_ == 0) return true;
    if (order_.size() >= cap_) {
        names_.erase(order_.front());
        order_.pop_front();
    }
    names_.emplace(name);
    order_.emplace_back(name);
    return true;
}

}  // namespace wardlet::intel
