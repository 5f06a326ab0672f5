/*
 * Checks the scorer's visible results against a golden table and then checks its two entry points
 * against each other. Each golden row sends one name and query type through both ScoreDomain and
 * ScoreOnly and compares score, kind, reasons, domain and apex, so a changed weight, limit or
 * wording shows up as a failing row. A smaller table does the same for ExtractApex. The last test
 * drops fixed expectations and runs thousands of generated names, asking just that the short and
 * full paths agree. The tests share only constant tables, so they can run in any order.
 */
#include "intel/scorer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intel/names.hpp"
#include "intel/testing/name_mix.hpp"

namespace wardlet::intel {
namespace {

// Filler of exact length. With example.com and the dots it sets the name length too: z(45), a dot,
// z(27), a dot and the 11 characters of example.com make 85. Keep n at 63 or below, the DNS limit
// for one label.
std::string z(std::size_t n) { return std::string(n, 'z'); }

// One expected verdict. The name is an owning string because many rows build theirs at run time
// from z().
struct Row {
    const char* label;
    std::string name;
    std::string qtype;
    std::string kind;  // empty: no finding
    int score = 0;
    // Compared as a whole, so both the order and the exact text of the reasons count.
    std::vector<std::string> reasons;

    // GoogleTest finds this by argument-dependent lookup and prints the label for a failing row
    // instead of a dump of its bytes.
    friend void PrintTo(const Row& r, std::ostream* os) { *os << r.label; }
};

// Each signal at each side of its boundary; "z" runs are neither encoded nor
// generated-looking in a subdomain, so they isolate the length rules.
const std::vector<Row>& goldenRows() {
    // Rows mostly come in pairs that differ in one respect. A 45-character label gives no finding
    // for A but 66 for TXT, and the same query at 44 characters gives none, so the pair fixes both
    // the limit and the need for a second signal. Likewise paypa1.com scores 75 and
    // login.paypa1.com 95, which puts the added word at 20. When a limit moves, move both sides of
    // its pair.
    static const std::vector<Row> rows = {
        // exemptions
        {"no_dot", "localhost", "A", "", 0, {}},
        {"known_service_labels", "_sip._tcp.paypal-secure-login.xyz", "SRV", "", 0, {}},
        {"dmarc_record", "_dmarc.paypal-secure-login.xyz", "TXT", "", 0, {}},
        {"bare_underscore_label_is_scored",
         "x._.paypal-secure-login.xyz",
         "A",
         "phishing",
         94,
         {"Impersonates \"paypal\" with phishing terms (login, secure)", "High-risk TLD (.xyz)"}},
        {"unknown_leading_underscore_is_scored",
         "_evil.paypal-secure-login.xyz",
         "A",
         "phishing",
         94,
         {"Impersonates \"paypal\" with phishing terms (login, secure)", "High-risk TLD (.xyz)"}},
        {"local_suffix", "paypa1-login.local", "A", "", 0, {}},
        {"home_arpa", "paypa1-login.home.arpa", "A", "", 0, {}},
        {"reverse_name", "0123456789abcdef0123456789ab.4.3.2.1.in-addr.arpa", "PTR", "", 0, {}},
        {"deep_under_trusted_apex",
         "login.paypa1.verify." + z(45) + ".google.com",
         "TXT",
         "",
         0,
         {}},
        {"normalised_before_exemption", "  Printer.LOCAL. ", "A", "", 0, {}},
        // tunnelling: label length
        {"one_char_subdomain_examined", "a.example.com", "TXT", "", 0, {}},
        {"label_44_txt", z(44) + ".example.com", "TXT", "", 0, {}},
        {"label_45_txt",
         z(45) + ".example.com",
         "TXT",
         "tunneling",
         66,
         {"Very long subdomain label (45 chars)", "High-risk tunneling query type (TXT)"}},
        {"label_45_plain_type", z(45) + ".example.com", "A", "", 0, {}},
        {"label_31_fqdn_86_txt",
         z(31) + "." + z(31) + "." + z(10) + ".example.com",
         "TXT",
         "",
         0,
         {}},
        {"label_32_fqdn_86_txt",
         z(32) + "." + z(32) + "." + z(8) + ".example.com",
         "TXT",
         "tunneling",
         66,
         {"Long subdomain label (32 chars)", "Long FQDN (86 chars)",
          "High-risk tunneling query type (TXT)"}},
        // tunnelling: name length
        {"fqdn_84", z(45) + "." + z(26) + ".example.com", "A", "", 0, {}},
        {"fqdn_85",
         z(45) + "." + z(27) + ".example.com",
         "A",
         "tunneling",
         66,
         {"Very long subdomain label (45 chars)", "Long FQDN (85 chars)"}},
        {"fqdn_119",
         z(45) + "." + z(61) + ".example.com",
         "A",
         "tunneling",
         66,
         {"Very long subdomain label (61 chars)", "Long FQDN (119 chars)"}},
        {"fqdn_120",
         z(45) + "." + z(62) + ".example.com",
         "A",
         "tunneling",
         78,
         {"Very long subdomain label (62 chars)", "Excessive FQDN length (120 chars)"}},
        // tunnelling: encoded labels
        {"hex_15_never_encoded",
         "0123456789abcde." + z(26) + "." + z(25) + ".zzzz.example.com",
         "TXT",
         "",
         0,
         {}},
        {"hex_16_encoded_without_reason",
         "0123456789abcdef." + z(25) + "." + z(25) + ".zzzz.example.com",
         "TXT",
         "tunneling",
         51,
         {"Long FQDN (85 chars)", "High-risk tunneling query type (TXT)"}},
        {"encoded_28_txt_at_threshold",
         "0123456789abcdef0123456789ab.example.com",
         "TXT",
         "tunneling",
         50,
         {"Encoded payload in subdomain (entropy 3.95)", "High-risk tunneling query type (TXT)"}},
        {"encoded_28_plain_type", "0123456789abcdef0123456789ab.example.com", "A", "", 0, {}},
        {"encoded_chain_4_labels",
         "0123456789abcdef.fedcba9876543210.a.b.example.com",
         "txt",
         "tunneling",
         53,
         {"High-risk tunneling query type (TXT)", "Multi-label encoded chain (4 labels)"}},
        {"encoded_chain_3_labels",
         "0123456789abcdef.fedcba9876543210.a.example.com",
         "TXT",
         "",
         0,
         {}},
        // phishing
        {"punycode_alone", "xn--pypal-4ve.com", "A", "", 0, {}},
        {"punycode_risky_tld_once",
         "xn--pypal-4ve.xyz",
         "A",
         "phishing",
         65,
         {"IDN punycode label (possible homograph attack)", "High-risk TLD (.xyz)"}},
        {"confusable_lookalike",
         "paypa1.com",
         "A",
         "phishing",
         75,
         {"Confusable lookalike of \"paypal\""}},
        {"rn_reads_as_m",
         "arnazon.com",
         "A",
         "phishing",
         75,
         {"Confusable lookalike of \"amazon\""}},
        {"lookalike_with_word",
         "login.paypa1.com",
         "A",
         "phishing",
         95,
         {"Confusable lookalike of \"paypal\"", "Contains credential/phishing terms (login)"}},
        {"typosquat",
         "paypai.com",
         "A",
         "phishing",
         55,
         {"Typosquat of \"paypal\" (edit distance 1)"}},
        {"brand_own_domain", "login.paypal.me", "A", "", 0, {}},
        {"four_letter_brand_no_lookalike", "0kta.com", "A", "", 0, {}},
        {"digit_reads_as_letter",
         "0kta-verify.com",
         "A",
         "phishing",
         67,
         {"Impersonates \"okta\" with phishing terms (verify)"}},
        {"walk_stops_at_first_mention", "paypal.arnazon.com", "A", "", 0, {}},
        {"impersonation_three_words_listed",
         "paypal-login-verify-account-secure.com",
         "A",
         "phishing",
         79,
         {"Impersonates \"paypal\" with phishing terms (login, verify, secure)"}},
        {"multi_hyphen_below_threshold", "secure-account-update.net", "A", "", 0, {}},
        {"multi_hyphen_risky_tld",
         "secure-account-update.xyz",
         "A",
         "phishing",
         60,
         {"Multi-hyphen domain with phishing terms (secure, account, update)",
          "High-risk TLD (.xyz)"}},
        {"one_hyphen", "secure-account.xyz", "A", "", 0, {}},
        // generated names
        {"dga_9_chars", "xkqzvbnmw.com", "A", "", 0, {}},
        {"dga_10_chars",
         "xkqzvbnmwp.com",
         "A",
         "dga",
         61,
         {"Algorithmic character pattern (0% natural bigrams)", "Very low vowel ratio (0%)"}},
        {"dga_10_no_letters", "1234567890.com", "A", "", 0, {}},
        {"dga_54_is_none", "bcdfgbcdfgae.com", "A", "", 0, {}},
        {"dga_risky_tld",
         "bcdfgbcdfgae.xyz",
         "A",
         "dga",
         69,
         {"Algorithmic character pattern (9% natural bigrams)",
          "Long consonant sequence (10 chars)", "High-risk TLD (.xyz)"}},
        {"dga_digit_mixing",
         "kxj3h9q2zt7v.com",
         "A",
         "dga",
         69,
         {"Elevated lexical entropy (3.58)", "Very low vowel ratio (0%)",
          "High digit/letter mixing (4 digits, 8 transitions)"}},
        // ties and caps: tunnelling 110 and phishing 110, both capped
        {"tie_goes_to_tunneling",
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab." + z(50) +
             ".login.paypa1.xyz",
         "A",
         "tunneling",
         100,
         {"Very long subdomain label (60 chars)", "Excessive FQDN length (128 chars)",
          "Encoded payload in subdomain (entropy 3.99)"}},
    };
    return rows;
}

// Needs no set-up of its own; it exists to carry the row as the test parameter.
class GoldenScore : public ::testing::TestWithParam<Row> {};

TEST_P(GoldenScore, Row) {
    const Row& r = GetParam();
    std::optional<Finding> f = ScoreDomain(r.name, r.qtype);
    // Runs before the branch on kind, so rows without a finding also prove that ScoreOnly gives 0.
    EXPECT_EQ(ScoreOnly(r.name, r.qtype), r.score);
    if (r.kind.empty()) {
        // The streamed operands are evaluated only when the check fails, which is when f holds a
        // value, so the dereference is valid.
        EXPECT_FALSE(f.has_value()) << f->Kind << " " << f->Score;
        // The checks below read through f, which is empty for these rows.
        return;
    }
    // ASSERT rather than EXPECT: it leaves the test here, before an empty optional would be
    // dereferenced.
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->Kind, r.kind);
    EXPECT_EQ(f->Score, r.score);
    EXPECT_EQ(f->Reasons, r.reasons);
    // The finding must carry the normalised name, not the text as queried, so the expected value
    // goes through NormalizeName as well.
    EXPECT_EQ(f->Domain, NormalizeName(r.name));
    // ExtractApex takes the raw name here; the "normalised" row of the Apex suite covers its
    // handling of case, spaces and the trailing dot.
    EXPECT_EQ(f->Apex, ExtractApex(r.name));
    // ScoreDomain is never told who asked, so it must leave this field empty.
    EXPECT_TRUE(f->Client.empty());
}

// The label becomes part of the test name, so labels must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Signals, GoldenScore, ::testing::ValuesIn(goldenRows()),
                         [](const auto& info) { return std::string(info.param.label); });

struct ApexRow {
    const char* label;
    const char* name;
    const char* apex;

    friend void PrintTo(const ApexRow& r, std::ostream* os) { *os << r.label; }
};

class Apex : public ::testing::TestWithParam<ApexRow> {};

// The expected apex is the last two labels, or three when the name ends in a two-part suffix:
// a.b.shop.co.uk gives shop.co.uk. A bare suffix or a single label comes back as it is.
TEST_P(Apex, Row) { EXPECT_EQ(ExtractApex(GetParam().name), GetParam().apex); }

INSTANTIATE_TEST_SUITE_P(
    Names, Apex,
    ::testing::Values(ApexRow{"two_labels", "example.com", "example.com"},
                      ApexRow{"deep", "a.b.example.com", "example.com"},
                      ApexRow{"two_part_suffix", "a.b.shop.co.uk", "shop.co.uk"},
                      ApexRow{"three_under_two_part", "shop.co.uk", "shop.co.uk"},
                      ApexRow{"suffix_alone", "co.uk", "co.uk"},
                      ApexRow{"normalised", " WWW.Example.COM. ", "example.com"},
                      ApexRow{"single_label", "localhost", "localhost"}),
    [](const auto& info) { return std::string(info.param.label); });

// The score alone takes early ways out that the full finding does not; both
// must agree on every name, found or not.
TEST(ScoreOnly, AgreesWithScoreDomainOnMixedNames) {
    int found = 0;
    // The seed is fixed, so a failing name turns up again on the next run.
    for (const std::string& name : testing::mixedNames(5000, 0x5c0u)) {
        // TXT counts as a high-risk tunnelling type and A does not, so each name is scored with
        // and without that signal.
        for (const char* qtype : {"A", "TXT"}) {
            const std::optional<Finding> f = ScoreDomain(name, qtype);
            // Stops at the first disagreement and prints the name and type, rather than reporting
            // thousands of failures with one cause.
            ASSERT_EQ(ScoreOnly(name, qtype), f ? f->Score : 0) << name << " " << qtype;
            found += f.has_value();
        }
    }
    // Keeps the test from passing on nothing: two functions that both returned 0 would agree on
    // every name. There are 10000 pairs, 5000 names by two types, and more than a tenth must give
    // a finding.
    EXPECT_GT(found, 1000);
}

}  // namespace
}  // namespace wardlet::intel
