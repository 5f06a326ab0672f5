#include "intel/lexical.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "intel/tables.hpp"

namespace wardlet::intel {
namespace {

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

}  // namespace

double shannonEntropy(std::string_view s) {
    std::array<int, 128> counts{};
    int n = 0;
    for (unsigned char c : s) {
        if (c < 128) {
            ++counts[c];
            ++n;
        }
    }
    if (n == 0) return 0;
    double h = 0;
    for (int count : counts) {
        if (count == 0) continue;
        double p = static_cast<double>(count) / n;
        h -= p * std::log2(p);
    }
    return h;
}

LexicalFeatures lexicalFeatures(std::string_view label) {
    LexicalFeatures f;
    int lastClass = 0;
    int run = 0;
    for (char c : label) {
        int cls = isLetter(c) ? 1 : isDigit(c) ? 2 : 0;
        if (cls == 1 && !isVowel(c)) {
            ++f.consonants;
            f.longestConsonantRun = std::max(f.longestConsonantRun, ++run);
        } else {
            run = 0;
            if (cls == 1) ++f.vowels;
            if (cls == 2) ++f.digits;
        }
        if (cls != 0) {
            if (lastClass != 0 && cls != lastClass) ++f.transitions;
            lastClass = cls;
        }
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

int editDistance(std::string_view a, std::string_view b) {
    if (a.empty()) return static_cast<int>(b.size());
    if (b.empty()) return static_cast<int>(a.size());
    if (std::abs(static_cast<long>(a.size()) - static_cast<long>(b.size())) > 2) return 3;
    const std::size_t cols = b.size() + 1;
    // Three rows suffice for the adjacent-swap step; small names stay on the stack.
    constexpr std::size_t kStack = 72;
    std::array<int, 3 * kStack> small;
    std::vector<int> big;
    int* rows = small.data();
    if (cols > kStack) {
        big.resize(3 * cols);
        rows = big.data();
    }
    int* prev2 = rows;
    int* prev = rows + cols;
    int* cur = rows + 2 * cols;
    for (std::size_t j = 0; j < cols; ++j) prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        for (std::size_t j = 1; j < cols; ++j) {
            int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d = std::min(d, prev2[j - 2] + 1);
            cur[j] = d;
        }
        std::swap(prev2, prev);
        std::swap(prev, cur);
    }
    return prev[cols - 1];
}

}  // namespace wardlet::intel
