/*
 * Runs list text through Parse, or through ListParser in small pieces, and compares the names
 * found with the expected ones. The later tests exercise DomainSet with many names and the
 * built-in gzip list, including damaged input. The helpers names and parseText turn a set into a
 * sorted vector, so expected values have to be written in sorted order.
 */
#include "blocklist/parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "blocklist/embedded.hpp"

namespace wardlet::blocklist {
namespace {

// Sorting makes the comparison independent of the order in which forEach visits the set.
std::vector<std::string> names(const DomainSet& set) {
    std::vector<std::string> out;
    set.forEach([&](std::string_view n) { out.emplace_back(n); });
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> parseText(const std::string& text) {
    std::istringstream in(text);
    return names(Parse(in));
}

// One input line and the names it should give; an empty want means the line is dropped.
struct LineCase {
    const char* name;
    const char* line;
    std::vector<std::string> want;
};

// The lines carry no line feed, so each case is parsed by Finish from the partial line rather than
// by Feed. Pairs of rows mark the borders of a rule: "co.uk" against "example.co.uk",
// "dl.wardlet.dev" against "notwardlet.dev".
TEST(Parse, LineTable) {
    const std::vector<LineCase> cases = {
        {"hosts two names", "0.0.0.0 ads.example.net tracker.example.net",
         {"ads.example.net", "tracker.example.net"}},
        {"hosts reserved", "127.0.0.1 localhost", {}},
        {"hosts ipv6 reserved", "::1 ip6-localhost ip6-loopback", {}},
        {"hosts any address", "10.1.2.3 ads.example.net", {"ads.example.net"}},
        {"hosts tabs", "0.0.0.0\t\tads.example.net", {"ads.example.net"}},
        {"plain", "ads.example.net", {"ads.example.net"}},
        {"plain address only", "1.2.3.4", {}},
        {"plain ipv6 only", "2001:db8::1", {}},
        {"address second", "ads.example.net 0.0.0.0", {}},
        {"adblock options", "||ads.example.net^$important", {"ads.example.net"}},
        {"adblock path", "||ads.example.net/path", {"ads.example.net"}},
        {"adblock dollar", "||ads.example.net$third-party", {"ads.example.net"}},
        {"adblock exception", "@@||ads.example.net^", {}},
        {"element hiding", "example.net##.banner", {}},
        {"element hiding exception", "example.net#@#.banner", {}},
        {"comment after", "ads.example.net # note", {"ads.example.net"}},
        {"comment line", "# ads.example.net", {}},
        {"adblock comment", "! Title: list", {}},
        {"section header", "[Adblock Plus 2.0]", {}},
        {"case and dot", "ADS.Example.NET.", {"ads.example.net"}},
        {"wildcard entry", "*.ads.example.net", {"ads.example.net"}},
        {"carriage return", "ads.example.net\r", {"ads.example.net"}},
        {"registry suffix", "co.uk", {}},
        {"registry suffix au", "com.au", {}},
        {"protected", "wardlet.dev", {}},
        {"under protected", "dl.wardlet.dev", {}},
        {"protected lookalike", "notwardlet.dev", {"notwardlet.dev"}},
        {"under registry suffix", "example.co.uk", {"example.co.uk"}},
        {"double dot", "bad..example.net", {}},
        {"leading dash", "-ads.example.net", {}},
        {"trailing dash", "ads.example.net-", {}},
        {"no dot", "ads", {}},
        {"one letter tld", "ads.x", {}},
        {"numeric tld", "ads.example.123", {}},
        {"underscore", "ex_ample.net", {"ex_ample.net"}},
        {"punycode tld", "ads.example.xn--p1ai", {"ads.example.xn--p1ai"}},
        {"star inside", "a*b.example.net", {}},
        {"slash", "ads.example.net/x", {}},
    };
    for (const auto& c : cases) {
        // The case name is printed on failure, and EXPECT lets the remaining rows run.
        EXPECT_EQ(parseText(c.line), c.want) << c.name;
    }
}

TEST(Parse, NameLengthLimit) {
    std::string label(63, 'a');
    // Three labels of 63 with their dots make 192 bytes, 57 more make 249, and ".net" brings it to
    // 253, the longest name accepted.
    std::string ok = label + "." + label + "." + label + "." + std::string(57, 'b') + ".net";
    ASSERT_EQ(ok.size(), 253u);
    EXPECT_EQ(parseText(ok), std::vector<std::string>{ok});
    // One byte more gives 254. The first label also grows to 64, but label length is not checked,
    // so the total alone causes the refusal.
    std::string tooLong = "c" + ok;
    EXPECT_TRUE(parseText(tooLong).empty());
}

TEST(Parse, OverlongLineEndsParse) {
    // The long line spans many of Parse's reads, so the limit is hit by the sum of partial_ and
    // the new piece. Names before it are kept, and the line after it is not reached.
    std::string text = "first.example.net\n" + std::string(kMaxLineBytes + 1, 'x') +
                       "\nlater.example.net\n";
    EXPECT_EQ(parseText(text), std::vector<std::string>{"first.example.net"});
    // A line of exactly the limit is still read.
    std::string atLimit = "first.example.net\n" + std::string(kMaxLineBytes, 'x') +
                          "\nlater.example.net\n";
    // The line of "x" is read but gives no name, being far longer than 253 bytes; what counts is
    // that parsing carries on to the next line.
    EXPECT_EQ(parseText(atLimit),
              (std::vector<std::string>{"first.example.net", "later.example.net"}));
}

// Steps of 1 to 7 bytes put chunk borders inside names, addresses and the "||" mark, and just
// before or after line feeds. The text has no final line feed, so the third name appears only if
// Finish handles the remainder.
TEST(Parse, ChunksSplitAnywhere) {
    std::string text = "0.0.0.0 one.example.net\n||two.example.net^\nthree.example.net";
    for (std::size_t step = 1; step <= 7; ++step) {
        ListParser p;
        // Each substr is a temporary string that dies after the call, so the parser must have
        // copied any unfinished line.
        for (std::size_t i = 0; i < text.size(); i += step) p.Feed(text.substr(i, step));
        EXPECT_EQ(names(p.Finish()), (std::vector<std::string>{"one.example.net",
                                                               "three.example.net",
                                                               "two.example.net"}))
            << step;
    }
}

// The three spellings differ in case, trailing dot and line format, and become equal only after
// add has normalised them.
TEST(Parse, DuplicatesCollapse) {
    auto got = parseText("a.example.net\nA.example.net.\n0.0.0.0 a.example.net\n");
    EXPECT_EQ(got, std::vector<std::string>{"a.example.net"});
}

TEST(DomainSet, ManyNames) {
    DomainSet set;
    // insert returns true for a new name and false for one already held, which the repeated
    // "host7.example" checks once the set is full of other names.
    for (int i = 0; i < 200000; ++i) EXPECT_TRUE(set.insert("host" + std::to_string(i) + ".example"));
    EXPECT_FALSE(set.insert("host7.example"));
    EXPECT_EQ(set.size(), 200000u);
    EXPECT_TRUE(set.contains("host199999.example"));
    EXPECT_FALSE(set.contains("host200000.example"));
    std::size_t seen = 0;
    set.forEach([&](std::string_view) { ++seen; });
    // forEach must visit as many entries as size reports.
    EXPECT_EQ(seen, 200000u);
}

TEST(EmbeddedDefaultList, Parses) {
    auto set = ParseEmbeddedDefaultList();
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_GT(set->size(), 300u);
    EXPECT_TRUE(set->contains("doubleclick.net"));
}

TEST(EmbeddedDefaultList, GzipErrors) {
    // Plain text without a gzip header must give an error, not an empty set.
    const unsigned char notGzip[] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    auto bad = parseGzip(notGzip);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "gzip: invalid header");
    // A stream cut short still yields the names before the cut.
    auto data = embeddedDefaultList();
    // Half of the compressed bytes still start with a valid header, so this reaches the
    // decompression itself and ends in the middle of the data.
    auto cut = parseGzip(data.subspan(0, data.size() / 2));
    ASSERT_TRUE(cut);
    EXPECT_GT(cut->size(), 0u);
}

}  // namespace
}  // namespace wardlet::blocklist
