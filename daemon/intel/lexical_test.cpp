/*
 * Checks the lexical helpers on short literals whose results can be worked out by hand: look-alike
 * folding, one-edit comparison, bigram share, entropy, class counts and the encoded-label test.
 * The functions keep no state between calls, so the cases are independent of each other and of
 * their order. Many inputs sit on an edge, such as empty text or 15 against 16 bytes.
 */
#include "intel/lexical.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace wardlet::intel {
namespace {

// The result is a view into the local buffer, so it is copied before returning; s must fit in 64
// bytes, as the callee checks no bound.
std::string confusables(std::string_view s) {
    std::array<char, 64> out;
    return std::string(normalizeConfusables(s, out));
}

TEST(Lexical, ConfusablesAreOnePassWithoutOverlap) {
    EXPECT_EQ(confusables("rnn"), "mn");
    EXPECT_EQ(confusables("vvv"), "wv");
    EXPECT_EQ(confusables("p4yp41-pa55w0rd"), "paypal-password");
    EXPECT_EQ(confusables("s3cur3-57uff"), "secure-stuff");
}

TEST(Lexical, OneEditIsOptimalStringAlignmentDistanceOne) {
    EXPECT_FALSE(isOneEdit("paypal", "paypal"));
    EXPECT_TRUE(isOneEdit("paypal", "paypai"));   // substitution
    EXPECT_TRUE(isOneEdit("paypal", "paypl"));    // deletion
    EXPECT_TRUE(isOneEdit("paypl", "paypal"));    // insertion
    EXPECT_TRUE(isOneEdit("paypal", "papyal"));   // one adjacent swap
    EXPECT_TRUE(isOneEdit("paypal", "paypla"));   // swap at the end
    // The common prefix is 1 byte and the tail 0, which leaves 5 bytes, while a single swap leaves
    // exactly 2.
    EXPECT_FALSE(isOneEdit("paypal", "pyapla"));  // two swaps
    EXPECT_FALSE(isOneEdit("paypal", "paypalxx"));
    EXPECT_FALSE(isOneEdit("abc", "cab"));
    EXPECT_TRUE(isOneEdit("", "a"));
    EXPECT_FALSE(isOneEdit("", ""));
}

TEST(Lexical, BigramRatioWithoutLetterPairsIsOne) {
    EXPECT_EQ(englishBigramRatio("a1b2c3"), 1.0);
    EXPECT_EQ(englishBigramRatio("the"), 1.0);
    EXPECT_EQ(englishBigramRatio("zqx"), 0.0);
}

TEST(Lexical, EntropyIgnoresHighBytes) {
    EXPECT_EQ(shannonEntropy(""), 0.0);
    EXPECT_EQ(shannonEntropy("\xc3\xa9"), 0.0);
    EXPECT_DOUBLE_EQ(shannonEntropy("abcd"), 2.0);
    // The literal is split because c and d are hex digits and would be read as part of the escape.
    EXPECT_DOUBLE_EQ(shannonEntropy("ab\xff"
                                    "cd"),
                     2.0);
}

TEST(Lexical, FeaturesSkipOtherBytesForTransitions) {
    LexicalFeatures f = lexicalFeatures("ab-1c.2yz");
    EXPECT_EQ(f.vowels, 1);
    EXPECT_EQ(f.consonants, 4);  // b, c, y, z
    EXPECT_EQ(f.digits, 2);
    EXPECT_EQ(f.transitions, 4);  // b>1, 1>c, c>2, 2>y
    EXPECT_EQ(f.longestConsonantRun, 2);
}

TEST(Lexical, HexOrBase32NeedsSixteenBytes) {
    EXPECT_FALSE(isHexOrBase32("0123456789abcde"));
    EXPECT_TRUE(isHexOrBase32("0123456789abcdef"));
    // Three bytes occur twice and ten once, so the entropy is 4 - 6/16 = 3.625, just over the
    // required 3.6.
    EXPECT_TRUE(isHexOrBase32("nbswy3dpeb3w64tm"));   // base32 of "hello world"
    EXPECT_FALSE(isHexOrBase32("thequickbrownfox"));  // English pairs
}

}  // namespace
}  // namespace wardlet::intel
