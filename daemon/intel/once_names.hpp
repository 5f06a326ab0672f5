#pragma once

// Names already handed to the auto-block hook, so the hook runs at most once
// per name while the name is remembered; the oldest are forgotten first.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "intel/string_hash.hpp"

namespace wardlet::intel {

class OnceNames {
  public:
    explicit OnceNames(std::size_t cap) : cap_(cap) {}

    // True the first time a name is seen (it is then remembered).
    bool claim(std::string_view name);

  private:
    const std::size_t cap_;
    std::mutex mu_;
    StringSet names_;
    std::deque<std::string> order_;  // oldest first
};

}  // namespace wardlet::intel
