/*
 * Checks the Bloom filter against hand-worked bits, its sizing rule, a filter built directly at a
 * folded size, and the false-positive rate the theory predicts. setBits turns a filter into a list
 * of positions, so that two filters can be compared bit for bit. The random tests use fixed
 * generator seeds, so a failure repeats on the next run. bloomHashes, which takes one name at a
 * time, is the reference for the batched bloomHashesMany.
 */
#include "store/bloom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace wardlet::store {
namespace {

// Positions come out in ascending order whatever order they were set in, so expected lists must be
// sorted. Bit b of word w is position w * 64 + b, the inverse of the split Add makes with bit >> 6
// and bit & 63.
std::vector<std::uint64_t> setBits(const BloomFilter& f) {
    std::vector<std::uint64_t> out;
    auto words = f.Bits();
    for (std::size_t w = 0; w < words.size(); ++w) {
        for (int b = 0; b < 64; ++b) {
            if ((words[w] >> b) & 1) out.push_back(w * 64 + static_cast<std::uint64_t>(b));
        }
    }
    return out;
}

TEST(Bloom, WorkedExampleSetsTheDocumentedBits) {
    auto [h1, h2] = bloomHashes("abc");
    EXPECT_EQ(h1, 0xe71fa2190541574bULL);
    EXPECT_EQ(h2, 0x9bfcc5eea1da4d01ULL);

    BloomFilter f(1);
    ASSERT_EQ(f.Mask(), 1023u);
    f.Add("abc");
    // Modulo 1024, h1 is 843 and h2 is 257, so the seven probes run 843, 76, 333, 590, 847, 80,
    // 337; sorted, they give this list.
    std::vector<std::uint64_t> want = {76, 80, 333, 337, 590, 843, 847};
    EXPECT_EQ(setBits(f), want);
    EXPECT_TRUE(f.MayContain("abc"));
    EXPECT_EQ(f.Count(), 1u);
    f.Add("abc");
    EXPECT_EQ(f.Count(), 2u) << "a repeated name counts again";
    EXPECT_EQ(setBits(f), want);
}

// For example, 90,000 names ask for 900,000 bits, which rounds up to 2^20 bits or 128 KiB.
TEST(Bloom, SizeIsTenBitsPerDomainRoundedUpToAPowerOfTwo) {
    struct Row {
        const char* name;
        std::uint64_t n;
        std::size_t bytes;
    } rows[] = {
        {"none has no bits", 0, 0},
        {"one gets the 1024-bit floor", 1, 128},
        {"102 still fits the floor", 102, 128},
        {"103 needs 1030 bits", 103, 256},
        {"default list size", 90'000, 128 * 1024},
        {"a million", 1'000'000, 2 * 1024 * 1024},
    };
    for (const auto& r : rows) {
        BloomFilter f(r.n);
        EXPECT_EQ(f.MemoryBytes(), r.bytes) << r.name;
        if (r.bytes > 0) {
            // Skipped for the empty filter, whose mask is 0 though it has no bits at all.
            EXPECT_EQ(f.Mask() + 1, r.bytes * 8) << r.name;
        }
    }
}

TEST(Bloom, EmptyFilterRulesOutEverything) {
    BloomFilter f(0);
    f.Add("example.com");
    EXPECT_EQ(f.Count(), 0u);
    EXPECT_FALSE(f.MayContain("example.com"));
    EXPECT_FALSE(f.MayContain(""));

    BloomFilter sized(10);
    EXPECT_FALSE(sized.MayContain("example.com")) << "nothing added yet";
}

// A smaller filter folded from a larger one is bit for bit the filter built
// at the smaller size from the same names; one cannot be folded larger.
TEST(Bloom, FoldedToASmallerSizeEqualsBuildingAtThatSize) {
    std::mt19937_64 rng(11);
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("f" + std::to_string(rng()) + ".example");
    BloomFilter big(20'000);  // 262,144 bits
    for (const auto& n : names) big.Add(n);
    struct Row {
        const char* name;
        std::uint64_t n;
        bool folds;
    } rows[] = {
        {"same size", 20'000, true},
        {"half", 10'000, true},
        {"an eighth", 3'000, true},
        {"down to the floor", 1, true},
        {"larger", 40'000, false},
        {"empty", 0, false},
    };
    // Folding works because a smaller mask keeps the low bits of the same probe. For n = 3,000 the
    // target has 32,768 bits: bit 100,000 sits in word 1562, which folds onto word 26, giving bit
    // 1,696, and that is 100,000 modulo 32,768.
    for (const auto& r : rows) {
        auto folded = big.FoldedTo(r.n);
        ASSERT_EQ(folded.has_value(), r.folds) << r.name;
        if (!folded) continue;
        BloomFilter direct(r.n);
        for (const auto& n : names) direct.Add(n);
        EXPECT_EQ(setBits(*folded), setBits(direct)) << r.name;
        EXPECT_EQ(folded->Mask(), direct.Mask()) << r.name;
        EXPECT_EQ(folded->Count(), direct.Count()) << r.name;
    }
    EXPECT_FALSE(BloomFilter(0).FoldedTo(10).has_value()) << "an empty filter has no bits to fold";
}

TEST(Bloom, HashingSideBySideEqualsOneByOne) {
    std::mt19937_64 rng(9);
    for (int round = 0; round < 200; ++round) {
        // 0 to 19 names: covers an empty batch and last groups of one, two or three.
        std::vector<std::string> texts(rng() % 20);
        for (auto& t : texts) {
            t.resize(rng() % 40);  // empty names too
            for (auto& c : t) c = static_cast<char>(rng());  // any byte
        }
        std::vector<std::string_view> names(texts.begin(), texts.end());
        std::vector<BloomHashes> many(names.size());
        // Groups are sorted by length inside, yet each result must land at its name's own index.
        bloomHashesMany(names, many.data());
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto one = bloomHashes(names[i]);
            ASSERT_EQ(many[i].h1, one.h1) << "round " << round << " name " << i;
            ASSERT_EQ(many[i].h2, one.h2) << "round " << round << " name " << i;
        }
    }
}

std::string randomName(std::mt19937_64& rng) {
    static constexpr std::string_view kAlpha = "abcdefghijklmnopqrstuvwxyz0123456789-";
    static constexpr std::string_view kTLDs[] = {"com", "net", "org", "io", "de"};
    std::string s;
    int labels = 1 + static_cast<int>(rng() % 3);
    for (int l = 0; l < labels; ++l) {
        int len = 3 + static_cast<int>(rng() % 10);
        for (int i = 0; i < len; ++i) s += kAlpha[rng() % (kAlpha.size() - 1)];
        s += '.';
    }
    s += kTLDs[rng() % 5];
    return s;
}

TEST(Bloom, NoFalseNegativesAndFalsePositivesNearDesign) {
    // 104857 names give 10.0 bits each in a 2^20-bit filter.
    constexpr std::uint64_t kN = 104'857;
    std::mt19937_64 rng(42);
    std::unordered_set<std::string> added;
    while (added.size() < kN) added.insert(randomName(rng));
    BloomFilter f(kN);
    // The design rate below is worked out for exactly this size.
    ASSERT_EQ(f.Mask() + 1, 1u << 20);
    for (const auto& n : added) f.Add(n);
    for (const auto& n : added) ASSERT_TRUE(f.MayContain(n)) << n;

    constexpr int kProbes = 400'000;
    int tried = 0;
    int positives = 0;
    while (tried < kProbes) {
        auto n = randomName(rng);
        // A name that was added would be a true positive and inflate the rate, so it is not
        // counted as tried.
        if (added.contains(n)) continue;
        ++tried;
        positives += f.MayContain(n) ? 1 : 0;
    }
    double rate = static_cast<double>(positives) / kProbes;
    // The usual estimate (1 - e^(-kn/m))^k with k = 7 and n/m about 0.1: e^-0.7 is about 0.497,
    // and 0.503^7 about 0.0082. The 15% tolerance accepts roughly 0.0070 to 0.0094.
    double design = std::pow(1 - std::exp(-7.0 * kN / (1 << 20)), 7);  // about 0.0082
    EXPECT_NEAR(rate, design, design * 0.15) << "false-positive rate " << rate;
}

}  // namespace
}  // namespace wardlet::store
