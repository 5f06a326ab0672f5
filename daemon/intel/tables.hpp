#pragma once

// The scorer's read-only word lists, built before any query is scored.

#include <span>
#include <string_view>

#include "intel/name_set.hpp"

namespace wardlet::intel::tables {

inline constexpr std::size_t kBrandCount = 21;
inline constexpr std::size_t kPhishingWordCount = 20;
inline constexpr std::size_t kLongestBrand = 13;

struct Brand {
    std::string_view word;                  // lower-case letters, 4 to kLongestBrand
    std::span<const std::string_view> own;  // the brand's registrable domains
};

const NameSet& twoPartSuffixes();
const NameSet& trustedApexes();
const NameSet& highRiskTLDs();
// Underscore labels of well-known service records (SRV, DKIM, DMARC, ACME...).
const NameSet& serviceLabels();

// Tried in order as suffixes of a normalised name.
std::span<const std::string_view> localSuffixes();
// First matching row wins.
std::span<const Brand> brands();
std::span<const std::string_view> phishingWords();

// True when the letters a and b (both a-z) form a common English pair.
bool isEnglishBigram(char a, char b);

}  // namespace wardlet::intel::tables
