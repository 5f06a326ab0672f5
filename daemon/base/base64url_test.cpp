/*
 * Checks the decoder against fixed texts and the encoder by decoding what it wrote. The refused
 * rows cover padding, the standard alphabet, white space and a length of 4n + 1.
 */
#include "base/base64url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wardlet::base {
namespace {

// Turns the bytes into a string, so that a refusal (nullopt) stays distinct from an empty result.
std::optional<std::string> decoded(std::string_view text) {
    auto b = decodeBase64URL(text);
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
}

TEST(Base64URL, DecodesTheUnpaddedURLAlphabetOnly) {
    struct Row {
        const char* name;
        std::string_view text;
        std::optional<std::string> want;
    };
    const Row rows[] = {
        {"empty", "", std::string()},
        {"one byte", "Zg", std::string("f")},
        {"two bytes", "Zm8", std::string("fo")},
        {"three bytes", "Zm9v", std::string("foo")},
        {"url alphabet", "-_8", std::string("\xfb\xff")},
        {"padded", "Zg==", std::nullopt},
        {"standard alphabet", "+/8", std::nullopt},
        {"stray length", "Zm9vY", std::nullopt},
        {"white space", "Zm 9v", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(decoded(r.text), r.want) << r.name;
}

TEST(Base64URL, EncodingRoundTrips) {
    for (std::string_view s : {"", "f", "fo", "foo", "\xfb\xff", "any carnal pleasure."}) {
        const std::string enc = encodeBase64URL(s);
        EXPECT_EQ(enc.find('='), std::string::npos) << enc;
        EXPECT_EQ(decoded(enc), std::string(s)) << enc;
    }
    // A fixed text as well, since a round trip alone would miss a mistake shared by both
    // directions. The six-bit groups are 62, 63 and 60.
    EXPECT_EQ(encodeBase64URL("\xfb\xff"), "-_8");
}

}  // namespace
}  // namespace wardlet::base
