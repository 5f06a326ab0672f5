#pragma once

// The brand words and phishing words that occur in a name once its
// confusables are read as letters, found in one pass by a multi-pattern
// automaton instead of one substring search per word.

#include <cstdint>
#include <string_view>

namespace wardlet::intel {

struct WordHits {
    std::uint32_t brands = 0;  // bit i: the word of tables::brands()[i]
    std::uint32_t words = 0;   // bit i: tables::phishingWords()[i]
};

// As if every word were searched for in normalizeConfusables(name), without
// building the normalised text.
WordHits scanWords(std::string_view name);

}  // namespace wardlet::intel
