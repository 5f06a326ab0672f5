#pragma once

// Character statistics of names and labels, shared by the scorers.

#include <span>
#include <string_view>

namespace wardlet::intel {

// Bits per character over the bytes below 128 (others ignored); 0 for none.
double shannonEntropy(std::string_view s);

struct LexicalFeatures {
    int vowels = 0;
    int consonants = 0;  // letters a-z other than a, e, i, o, u
    int digits = 0;
    int transitions = 0;  // letter/digit class changes, other bytes skipped
    int longestConsonantRun = 0;
};
LexicalFeatures lexicalFeatures(std::string_view label);

// Share of adjacent letter pairs that are common in English; 1 without pairs.
double englishBigramRatio(std::string_view s);

// 16 or more bytes of hexadecimal, or of base32 alphabet that looks random.
bool isHexOrBase32(std::string_view label);

// Look-alike digits and letter pairs replaced in one pass ("0" to "o", "rn" to
// "m"...). out must hold s.size() bytes; the result is a view into out.
std::string_view normalizeConfusables(std::string_view s, std::span<char> out);

// True when a and b are one edit apart: one byte substituted, inserted or
// deleted, or two adjacent bytes swapped (an optimal-string-alignment
// distance of exactly 1), found in one pass without a distance table.
bool isOneEdit(std::string_view a, std::string_view b);

}  // namespace wardlet::intel
