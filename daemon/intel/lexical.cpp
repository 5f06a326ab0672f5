#include "intel/lexical.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "intel/tables.hpp"

namespace wardlet::intel {
namespace {

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

}  // namespace

double shannonEntropy(std::string_view s) {
    // H = log2(n) - sum(c log2 c) / n over the byte counts c: one log2 per
    // call for any text a DNS name holds, from a table of c log2 c.
    static const std::array<double, 256> kCLogC = [] {
        std::array<double, 256> t{};
        for (std::size_t c = 1; c < t.size(); ++c)
            t[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
        return t;
    }();
    auto cLogC = [](std::size_t c) {
        return c < kCLogC.size() ? kCLogC[c]
                                 : static_cast<double>(c) * std::log2(static_cast<double>(c));
    };
    std::array<std::uint32_t, 128> counts{};
    std::array<unsigned char, 128> seen;  // distinct bytes, in order of first use
    std::size_t distinct = 0;
    std::size_t n = 0;
    for (unsigned char c : s) {
        if (c >= 128) continue;
        if (counts[c]++ == 0) seen[distinct++] = c;
        ++n;
    }
    if (n == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < distinct; ++i) sum += cLogC(counts[seen[i]]);
    const double h = std::log2(static_cast<double>(n)) - sum / static_cast<double>(n);
    return h > 0 ? h : 0;
}

LexicalFeatures lexicalFeatures(std::string_view label) {
    // Counted without branches on the bytes: vowels and consonants alternate
    // too irregularly in names for branches to be predicted.
    LexicalFeatures f;
    int lastClass = 0;
    int run = 0;
    for (char c : label) {
        const bool letter = isLetter(c);
        const bool digit = isDigit(c);
        const bool vowel = letter && isVowel(c);
        const bool consonant = letter && !vowel;
        f.vowels += vowel;
        f.consonants += consonant;
        f.digits += digit;
        run = consonant ? run + 1 : 0;
        f.longestConsonantRun = std::max(f.longestConsonantRun, run);
        const int cls = letter ? 1 : digit ? 2 : 0;
        f.transitions += cls != 0 && lastClass != 0 && cls != lastClass;
        lastClass = cls != 0 ? cls : lastClass;
    }
    return f;
}

double englishBigramRatio(std::string_view s) {
    int pairs = 0;
    int known = 0;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (!isLetter(s[i]) || !isLetter(s[i + 1])) continue;
        ++pairs;
        if (tables::isEnglishBigram(s[i], s[i + 1])) ++known;
    }
    return pairs == 0 ? 1.0 : static_cast<double>(known) / pairs;
}

bool isHexOrBase32(std::string_view label) {
    if (label.size() < 16) return false;
    if (std::ranges::all_of(label, [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }))
        return true;
    bool base32 =
        std::ranges::all_of(label, [](char c) { return isLetter(c) || (c >= '2' && c <= '7'); });
    return base32 && shannonEntropy(label) >= 3.6 && englishBigramRatio(label) < 0.3;
}

std::string_view normalizeConfusables(std::string_view s, std::span<char> out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        char next = i + 1 < s.size() ? s[i + 1] : '\0';
        if (c == 'r' && next == 'n') {
            out[n++] = 'm';
            ++i;
        } else if (c == 'v' && next == 'v') {
            out[n++] = 'w';
            ++i;
        } else {
            switch (c) {
                case '0':
                    c = 'o';
                    break;
                case '1':
                    c = 'l';
                    break;
                case '3':
                    c = 'e';
                    break;
                case '4':
                    c = 'a';
                    break;
                case '5':
                    c = 's';
                    break;
                case '7':
                    c = 't';
                    break;
                default:
                    break;
            }
            out[n++] = c;
        }
    }
    return std::string_view(out.data(), n);
}

bool isOneEdit(std::string_view a, std::string_view b) {
    if (a.size() < b.size()) std::swap(a, b);
    if (a.size() - b.size() > 1) return false;
    // The common prefix, then the common tail of what remains: byte loops, as
    // the scorer asks this of many short pairs.
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i]) ++i;
    std::size_t tail = 0;
    while (tail < b.size() - i && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    const std::size_t rest = b.size() - i;          // b's bytes after the common prefix
    if (a.size() != b.size()) return tail == rest;  // one byte inserted at i
    if (rest == 0) return false;                    // equal
    if (tail == rest - 1) return true;              // one byte substituted at i
    return tail == rest - 2 && a[i] == b[i + 1] && a[i + 1] == b[i];  // a swap at i
}

}  // namespace wardlet::intel
