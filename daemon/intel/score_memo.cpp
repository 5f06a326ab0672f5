#include "intel/score_memo.hpp"

#include "intel/scorer.hpp"

namespace wardlet::intel {

ScoreMemo::ScoreMemo(const base::Clock& clock, std::chrono::seconds window, std::size_t capacity)
    : clock_(clock), window_(window), capacity_(capacity), since_(clock.Now()) {}

int ScoreMemo::Score(std::string_view domain, std::string_view qtype) {
    if (const auto now = clock_.Now(); now - since_ >= window_ || now < since_ || scores_.size() >= capacity_) {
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
