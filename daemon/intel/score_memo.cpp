/*
 * Answers repeated scoring requests from a map that is emptied as a whole, not entry by entry.
 */
#include "intel/score_memo.hpp"

#include "intel/scorer.hpp"

namespace wardlet::intel {

ScoreMemo::ScoreMemo(std::chrono::seconds window, std::size_t capacity)
    : window_(window), capacity_(capacity) {}

int ScoreMemo::Score(std::string_view domain, std::string_view qtype, base::Clock::time_point now) {
    // A clock that stepped back also restarts the window. A full memo is cleared even when it
    // holds the name asked for.
    if (scores_.empty() || now - since_ >= window_ || now < since_ || scores_.size() >= capacity_) {
        scores_.clear();
        since_ = now;
    }
    // A query type never holds a blank, so the key is unambiguous.
    key_.assign(qtype);
    key_ += ' ';
    key_ += domain;
    if (auto it = scores_.find(std::string_view(key_)); it != scores_.end()) return it->second;
    const int score = ScoreOnly(domain, qtype);
    scores_.emplace(key_, score);
    return score;
}

}  // namespace wardlet::intel
