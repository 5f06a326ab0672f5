/*
 * Checks the one-pass scanner in two ways: against a slow reference that normalises a name and
 * then searches for each word in turn, over a generated mix of names, and against fixed rows with
 * hand-written bit masks. The reference shares the word tables and the normalisation with the
 * scanner, so an error in those shows up only in the rows.
 */
#include "intel/word_scan.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <string>

#include "intel/lexical.hpp"
#include "intel/tables.hpp"
#include "intel/testing/name_mix.hpp"

namespace wardlet::intel {
namespace {

// The plain reading: normalise, then one substring search per word.
WordHits searchEachWord(std::string_view name) {
    // A pair shrinks to one letter and nothing grows, so the name's own length is room enough. The
    // view may point into buf, which therefore has to outlive the searches.
    std::string buf(name.size(), '\0');
    const std::string_view text = normalizeConfusables(name, buf);
    WordHits hits;
    for (std::size_t i = 0; i < tables::brands().size(); ++i)
        if (text.find(tables::brands()[i].word) != std::string_view::npos)
            hits.brands |= std::uint32_t{1} << i;
    for (std::size_t i = 0; i < tables::phishingWords().size(); ++i)
        if (text.find(tables::phishingWords()[i]) != std::string_view::npos)
            hits.words |= std::uint32_t{1} << i;
    return hits;
}

TEST(WordScan, AgreesWithOneSearchPerWordOnMixedNames) {
    int withWords = 0;
    for (const std::string& name : testing::mixedNames(5000, 0x3c0fu)) {
        const WordHits want = searchEachWord(name);
        const WordHits got = scanWords(name);
        ASSERT_EQ(got.brands, want.brands) << name;
        ASSERT_EQ(got.words, want.words) << name;
        // Counted from the reference, so the total describes the names and not the scanner.
        withWords += std::popcount(want.words) >= 2;
    }
    EXPECT_GT(withWords, 1000);  // the mix reaches the rules that need two words
}

// The label becomes the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ScanRow {
    const char* label;
    const char* name;
    std::uint32_t brands;
    std::uint32_t words;

    friend void PrintTo(const ScanRow& r, std::ostream* os) { *os << r.label; }
};

class WordScanRow : public ::testing::TestWithParam<ScanRow> {};

TEST_P(WordScanRow, Hits) {
    const WordHits got = scanWords(GetParam().name);
    // Whole masks are compared, so an extra hit fails too: security.com must give 1 << 4 alone, as
    // its sixth letter parts it from "secure".
    EXPECT_EQ(got.brands, GetParam().brands);
    EXPECT_EQ(got.words, GetParam().words);
}

// Bits: brands paypal 0, amazon 4, okta 15; words login 0, verify 2,
// secure 3, security 4, auth 13, verify-id 19.
INSTANTIATE_TEST_SUITE_P(
    Names, WordScanRow,
    ::testing::Values(ScanRow{"none", "example.com", 0, 0},
                      ScanRow{"digits_read_as_letters", "p4ypa1-l0gin.com", 1u << 0, 1u << 0},
                      ScanRow{"pair_read_as_one_letter", "arnazon.com", 1u << 4, 0},
                      ScanRow{"pairs_do_not_overlap", "arrnazon.com", 0, 0},
                      ScanRow{"shared_prefix_only", "security.com", 0, 1u << 4},
                      ScanRow{"hyphenated_word", "verify-id.okta-auth.net", 1u << 15,
                              1u << 2 | 1u << 13 | 1u << 19},
                      ScanRow{"dot_breaks_a_word", "log.in.com", 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace wardlet::intel
