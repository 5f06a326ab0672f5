#pragma once

// Lexical scores of the names seen lately, so a name asked again and again is
// scored once per window. Scoring is a pure function of the name and the query
// type, so a remembered score is exactly the score; the window only bounds
// the memory. One thread uses a memo (the engine's consumer), which tells it
// the time, so a remembered name costs no clock read.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "intel/string_hash.hpp"

namespace wardlet::intel {

class ScoreMemo {
  public:
    // A name costs about 120 bytes here. Names asked again within a window
    // are far fewer than the default capacity on any network; names never
    // asked again (a stream of misses) only fill it, and the memo holds what
    // it holds until the next query.
    explicit ScoreMemo(std::chrono::seconds window = std::chrono::seconds(60),
                       std::size_t capacity = 16384);

    // ScoreOnly(domain, qtype), remembered until the window (from the first
    // name remembered) ends or the memo is full, whichever comes first; then
    // it starts empty.
    int Score(std::string_view domain, std::string_view qtype, base::Clock::time_point now);
    std::size_t Size() const { return scores_.size(); }

  private:
    const std::chrono::seconds window_;
    const std::size_t capacity_;
    base::Clock::time_point since_;
    StringMap<int> scores_;
    std::string key_;  // reused, so a remembered name costs no allocation
};

}  // namespace wardlet::intel
