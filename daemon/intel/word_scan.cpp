#include "intel/word_scan.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "intel/lexical.hpp"
#include "intel/tables.hpp"

namespace wardlet::intel {
namespace {

// Every word is made of a-z and '-'; any other byte sends the automaton home.
constexpr std::size_t kClasses = 28;
constexpr std::uint8_t kHyphen = 26;
constexpr std::uint8_t kOther = 27;
constexpr unsigned kWordShift = 32;

static_assert(tables::kBrandCount <= kWordShift && tables::kPhishingWordCount <= 64 - kWordShift);

std::uint8_t classOf(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a');
    return c == '-' ? kHyphen : kOther;
}

// An Aho-Corasick automaton over the brand words and phishing words with its
// failure links folded into a full transition table, and the confusable
// substitutions folded into the byte classes. The substitutions are probed
// from normalizeConfusables itself, so both readings of a name stay one (a
// byte starts at most one pair: "rn" and "vv").
class Automaton {
  public:
    Automaton() {
        std::array<char, 2> buf;
        auto normalized = [&buf](std::initializer_list<char> s) {
            return normalizeConfusables(std::string_view(s.begin(), s.size()), buf);
        };
        for (std::size_t b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            byteClass_[b] = classOf(normalized({c})[0]);
            for (std::size_t n = 1; n < 256; ++n) {
                const std::string_view pair = normalized({c, static_cast<char>(n)});
                if (pair.size() != 1) continue;
                pairNext_[b] = static_cast<char>(n);
                pairClass_[b] = classOf(pair[0]);
            }
        }
        next_.emplace_back();
        out_.push_back(0);
        for (std::size_t i = 0; i < tables::brands().size(); ++i)
            insert(tables::brands()[i].word, std::uint64_t{1} << i);
        for (std::size_t i = 0; i < tables::phishingWords().size(); ++i)
            insert(tables::phishingWords()[i], std::uint64_t{1} << (kWordShift + i));
        link();
    }

    WordHits scan(std::string_view s) const {
        std::uint16_t state = 0;
        std::uint64_t found = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            std::uint8_t cls = byteClass_[b];
            if (pairNext_[b] != '\0' && i + 1 < s.size() && s[i + 1] == pairNext_[b]) {
                cls = pairClass_[b];
                ++i;
            }
            state = next_[state][cls];
            found |= out_[state];
        }
        return {static_cast<std::uint32_t>(found), static_cast<std::uint32_t>(found >> kWordShift)};
    }

  private:
    using Row = std::array<std::uint16_t, kClasses>;  // 0: no edge yet (the root is never a target)

    void insert(std::string_view word, std::uint64_t bit) {
        std::size_t state = 0;
        for (char c : word) {
            const std::uint8_t cls = classOf(c);
            if (next_[state][cls] == 0) {
                next_[state][cls] = static_cast<std::uint16_t>(next_.size());
                next_.emplace_back();  // moves the rows: no reference is held across
                out_.push_back(0);
            }
            state = next_[state][cls];
        }
        out_[state] |= bit;
    }

    // Breadth first: a state's failure target is shallower, so it is complete
    // when the state is reached; missing edges become the failure target's.
    void link() {
        std::vector<std::uint16_t> fail(next_.size(), 0);
        std::vector<std::uint16_t> queue;
        for (std::uint16_t child : next_[0])
            if (child != 0) queue.push_back(child);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint16_t s = queue[head];
            out_[s] |= out_[fail[s]];
            for (std::size_t cls = 0; cls < kClasses; ++cls) {
                std::uint16_t& edge = next_[s][cls];
                const std::uint16_t fallback = next_[fail[s]][cls];
                if (edge == 0) {
                    edge = fallback;
                } else {
                    fail[edge] = fallback;
                    queue.push_back(edge);
                }
            }
        }
    }

    std::array<std::uint8_t, 256> byteClass_{};
    std::array<char, 256> pairNext_{};
    std::array<std::uint8_t, 256> pairClass_{};
    std::vector<Row> next_;
    std::vector<std::uint64_t> out_;
};

}  // namespace

WordHits scanWords(std::string_view name) {
    static const Automaton automaton;
    return automaton.scan(name);
}

}  // namespace wardlet::intel
