/*
 * Builds a repeatable list of synthetic domain names for tests. One random generator, seeded by
 * the caller, drives each choice in turn: how many labels, how many pieces in each, what each
 * piece is, and which ending closes the name. The same seed therefore gives the same names, and a
 * larger count only extends the list. Changing a table or adding a draw shifts the names that
 * follow, which can move any count a test takes over them.
 */
#pragma once

// Names stitched together from brand words, phishing words, their confusable
// spellings, digits, hyphens and random letters, from a fixed seed: they reach
// the phishing, lookalike and generated-name rules far more often than real
// traffic does, and land on trusted, local and brand-owned apexes too.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace wardlet::intel::testing {

// Returns exactly n names, possibly with repeats, and an empty list for 0. Names stay within the
// DNS limits: a label has at most four pieces of up to 13 characters, so 52 against the allowed
// 63.
inline std::vector<std::string> mixedNames(std::size_t n, std::uint64_t seed) {
    // Short pieces matter as much as whole words, since they join with their neighbours: "r"
    // followed by "n" reads as m, and "xn--" drawn first makes a punycode label. "vvv" can be
    // split into a double and a single v in two ways.
    static constexpr std::string_view kPieces[] = {"paypal",
                                                   "paypa1",
                                                   "payp4l",
                                                   "paypai",
                                                   "arnazon",
                                                   "amaz0n",
                                                   "rnicrosoft",
                                                   "g00gle",
                                                   "googie",
                                                   "vvhatsapp",
                                                   "app1e",
                                                   "0kta",
                                                   "okta",
                                                   "steam",
                                                   "chase",
                                                   "github",
                                                   "dropb0x",
                                                   "wellsfargo",
                                                   "bankofamerica",
                                                   "outlook",
                                                   "login",
                                                   "l0gin",
                                                   "s1gnin",
                                                   "verify",
                                                   "verify-id",
                                                   "ver1fy-id",
                                                   "secure",
                                                   "5ecure",
                                                   "account",
                                                   "update",
                                                   "support",
                                                   "wallet",
                                                   "billing",
                                                   "confirm",
                                                   "recover",
                                                   "unlock",
                                                   "auth",
                                                   "password",
                                                   "pa55w0rd",
                                                   "credential",
                                                   "suspended",
                                                   "alert",
                                                   "banking",
                                                   "xn--",
                                                   "-",
                                                   "--",
                                                   "rn",
                                                   "vv",
                                                   "vvv",
                                                   "0",
                                                   "1",
                                                   "3",
                                                   "4",
                                                   "5",
                                                   "7",
                                                   "r",
                                                   "n",
                                                   "v"};
    // A bare ending such as com makes the label before it part of the apex, while google.com puts
    // the whole name under a trusted one. paypal.me and okta.com belong to brands but are not on
    // the trusted list, so they exercise the brand's own-domain rule instead.
    static constexpr std::string_view kApexes[] = {
        "com", "xyz", "top", "net", "co.uk", "local", "google.com", "paypal.me", "okta.com", "ru"};
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The standard fixes this engine's output, and plain remainders are used because the library
    // distributions may differ between implementations. A seed thus means the same names
    // everywhere.
    std::mt19937_64 rng(seed);
    // Works for the arrays and for the letter string alike, as std::size accepts both. The
    // remainder's bias is negligible with tables this small against a 64-bit draw.
    auto pick = [&rng](auto& xs) { return xs[rng() % std::size(xs)]; };
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string name;
        // The count is drawn once, in the loop's initialiser: one to three labels before the
        // ending.
        for (std::size_t label = 1 + rng() % 3; label > 0; --label) {
            for (std::size_t k = 1 + rng() % 4; k > 0; --k) {
                // About one piece in four is a run of one to eight random letters and digits; the
                // others come from the table.
                if (rng() % 4 == 0) {
                    for (std::size_t c = 1 + rng() % 8; c > 0; --c) name += pick(kLetters);
                } else {
                    name += pick(kPieces);
                }
            }
            // Every label brings its own dot, so the ending can be appended directly, without a
            // doubled or trailing dot.
            name += '.';
        }
        name += pick(kApexes);
        out.push_back(std::move(name));
    }
    return out;
}

}  // namespace wardlet::intel::testing
