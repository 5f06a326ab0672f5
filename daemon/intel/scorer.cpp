/*
 * Rates a DNS name from its text and query type alone, with three rule sets: data carried in
 * subdomains, imitation of brands, and generated names. best() drops exempt names, splits the rest
 * into Parts and runs each rule set with a Tally; the highest score that reaches its own threshold
 * wins. ScoreDomain then reruns the winner with a Report to collect the reasons, while ScoreOnly
 * needs just the number. The rule sets are templates over the sink, so both runs take the same
 * branches. Parts holds views into the caller's NormalName, which must outlive it.
 */
#include "intel/scorer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "intel/lexical.hpp"
#include "intel/names.hpp"
#include "intel/tables.hpp"
#include "intel/word_scan.hpp"

namespace wardlet::intel {
namespace {

// What the scorers look at in a normalised name.
struct Parts {
    std::string_view name;
    std::string_view apex;
    std::string_view tld;             // last label
    std::string_view firstApexLabel;  // first label of the apex
    // Kept in the caller's spelling, unlike the name, which is why it is compared through
    // equalsUpper.
    std::string_view qtype;
};

// Points only: every scorer runs with this first, so a name that yields no
// finding costs no allocation.
struct Tally {
    int points = 0;
    // Takes the same arguments as the Report version so that one template body serves both; the
    // text is never formatted.
    template <class... Args>
    void add(int p, fmt::format_string<Args...>, Args&&...) {
        points += p;
    }
    void add(int p) { points += p; }
};

// Points and reason lines: rerun for the winning scorer only.
struct Report {
    int points = 0;
    std::vector<std::string> reasons;
    template <class... Args>
    void add(int p, fmt::format_string<Args...> f, Args&&... args) {
        points += p;
        reasons.push_back(fmt::format(f, std::forward<Args>(args)...));
    }
    // Adds points without a line of text, so the reasons need not account for the whole score.
    void add(int p) { points += p; }
};

// The thresholds are inclusive: a rule set counts once its points are equal to or above its value.
constexpr int kTunnelingThreshold = 50;
constexpr int kPhishingThreshold = 50;
constexpr int kDGAThreshold = 55;

// Only a is folded, so upper must already be in upper case: "txt" matches "TXT", but nothing with
// a letter matches "txt".
bool equalsUpper(std::string_view a, std::string_view upper) {
    return a.size() == upper.size() && std::ranges::equal(a, upper, [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x) == y;
           });
}

// One walk over the subdomain labels gathers the figures, and the points are added afterwards. A
// label of 45 equal letters under a two-label apex gets 48, short of the threshold of 50; asked as
// TXT it gets 18 more and reaches 66.
template <class Sink>
void tunneling(const Parts& p, Sink& out) {
    // A name that is its own apex has no subdomain, and the length computed below would wrap
    // around.
    if (p.name.size() < p.apex.size() + 2) return;
    std::string_view sub = p.name.substr(0, p.name.size() - p.apex.size() - 1);
    std::size_t longest = 0;
    double maxEntropy = 0;
    int labels = 0;
    int encoded = 0;
    for (std::size_t start = 0;;) {
        std::size_t dot = sub.find('.', start);
        std::string_view label =
            sub.substr(start, dot == std::string_view::npos ? sub.npos : dot - start);
        ++labels;
        longest = std::max(longest, label.size());
        // Shorter labels count towards labels and longest but are never measured, so maxEntropy
        // stays 0 if no label has 16 bytes.
        if (label.size() >= 16) {
            double h = shannonEntropy(label);
            maxEntropy = std::max(maxEntropy, h);
            if (isHexOrBase32(label) || h >= 3.85) ++encoded;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (longest >= 45)
        out.add(48, "Very long subdomain label ({} chars)", longest);
    else if (longest >= 32)
        out.add(30, "Long subdomain label ({} chars)", longest);
    if (p.name.size() >= 120)
        out.add(30, "Excessive FQDN length ({} chars)", p.name.size());
    else if (p.name.size() >= 85)
        out.add(18, "Long FQDN ({} chars)", p.name.size());
    if (encoded > 0) {
        if (longest >= 28)
            out.add(32, "Encoded payload in subdomain (entropy {:.2f})", maxEntropy);
        else
            out.add(15);
    }
    for (std::string_view risky : {"TXT", "NULL", "CNAME"}) {
        if (equalsUpper(p.qtype, risky) && (longest >= 24 || encoded > 0)) {
            out.add(18, "High-risk tunneling query type ({})", risky);
            break;
        }
    }
    if (labels >= 4 && encoded >= 2) out.add(20, "Multi-label encoded chain ({} labels)", labels);
}

// The first three words found, in list order, joined by ", ".
std::string keptWords(std::uint32_t words) {
    std::string kept;
    // Clearing the lowest set bit each round visits the words in list order: binary 10110 gives
    // entries 1, 2 and 4.
    for (int n = 0; words != 0 && n < 3; ++n, words &= words - 1) {
        if (n > 0) kept += ", ";
        kept += tables::phishingWords()[static_cast<std::size_t>(std::countr_zero(words))];
    }
    return kept;
}

// A first apex label longer than this normalises to more than one byte beyond
// the longest brand word, so it is neither a lookalike nor a typosquat.
constexpr std::size_t kLookalikeLabel = 2 * (tables::kLongestBrand + 1);

// The brand rows whose word a normalised first apex label of n bytes may be a
// lookalike or typosquat of: words of 5 or more letters, within one byte of n.
std::uint32_t lookalikeRows(std::size_t n) {
    // Built on the first call and only read afterwards. Its last index is the longest brand word
    // plus one, the longest label that can still be one insertion away.
    static const auto rows = [] {
        std::array<std::uint32_t, tables::kLongestBrand + 2> t{};
        for (std::size_t len = 5; len < t.size(); ++len)
            for (std::size_t row = 0; row < tables::brands().size(); ++row) {
                const std::size_t w = tables::brands()[row].word.size();
                // Bit number equals table row, so the brand table may have at most 32 rows. A word
                // of 6 letters sets its bit for lengths 5, 6 and 7.
                if (w >= 5 && len + 1 >= w && len <= w + 1) t[len] |= std::uint32_t{1} << row;
            }
        return t;
    }();
    return n < rows.size() ? rows[n] : 0;
}

// Looks for one brand relation, lookalike, typosquat or plain mention, and then weighs it with the
// phishing words found. A first label "paypa1" folds to "paypal" for 75 points, and a phishing
// word elsewhere in the name makes that 95.
template <class Sink>
void phishing(const Parts& p, Sink& out) {
    const bool punycode = p.name.find("xn--") != std::string_view::npos;
    if (punycode) {
        out.add(45, "IDN punycode label (possible homograph attack)");
        if (tables::highRiskTLDs().contains(p.tld)) out.add(20, "High-risk TLD (.{})", p.tld);
    }
    const WordHits found = scanWords(p.name);
    std::array<char, kLookalikeLabel> firstBuf;
    const std::string_view first = p.firstApexLabel;
    // Folding a pair at most halves a label, so one longer than the buffer cannot come within a
    // byte of a brand word. The view is left empty then, and lookalikeRows(0) gives no candidates.
    const std::string_view normFirst = first.size() >= 5 && first.size() <= firstBuf.size()
                                           ? normalizeConfusables(first, firstBuf)
                                           : std::string_view();

    std::string_view mentioned;
    std::string_view lookalike;
    // A row is skipped on the brand's own domains; that is only asked of a
    // row that would otherwise match, which gives the same walk for less.
    auto own = [&](const tables::Brand& b) {
        return std::ranges::find(b.own, p.apex) != b.own.end();
    };
    // Only the rows that may match are visited, still in table order.
    const std::span<const tables::Brand> brands = tables::brands();
    const std::uint32_t candidates = lookalikeRows(normFirst.size());
    // The first matching row that is not the brand's own domain ends the walk, so at most one of
    // mentioned and lookalike is set. An own domain only skips its row, and later brands are still
    // tried.
    for (std::uint32_t rows = candidates | found.brands; rows != 0; rows &= rows - 1) {
        const auto row = static_cast<std::size_t>(std::countr_zero(rows));
        const tables::Brand& b = brands[row];
        if ((candidates >> row & 1) != 0) {
            // A label spelled exactly like the brand is no lookalike; it is not one edit away
            // either, so it falls through to the mention test.
            if (normFirst == b.word && first != b.word) {
                if (own(b)) continue;
                out.add(75, "Confusable lookalike of {}", base::quote(b.word));
                lookalike = b.word;
                break;
            }
            if (first.size() + 1 >= b.word.size() && isOneEdit(normFirst, b.word)) {
                if (own(b)) continue;
                out.add(55, "Typosquat of {} (edit distance 1)", base::quote(b.word));
                lookalike = b.word;
                break;
            }
        }
        if ((found.brands >> row & 1) != 0) {
            if (own(b)) continue;
            // A mention earns nothing by itself; its points depend on a phishing word being found
            // below.
            mentioned = b.word;
            break;
        }
    }
    const int hits = std::popcount(found.words);
    if (!mentioned.empty() && hits >= 1) {
        // One phishing word gives 67 points, and two or more give 79, where the bonus is capped.
        out.add(55 + std::min(12 * hits, 24), "Impersonates {} with phishing terms ({})",
                base::quote(mentioned), keptWords(found.words));
    } else if (!lookalike.empty() && hits >= 1) {
        out.add(20, "Contains credential/phishing terms ({})", keptWords(found.words));
    } else if (mentioned.empty() && lookalike.empty() && hits >= 2 &&
               std::ranges::count(p.firstApexLabel, '-') >= 2) {
        // This rule alone stays under the threshold of 50; a high-risk TLD lifts it to 60.
        out.add(45, "Multi-hyphen domain with phishing terms ({})", keptWords(found.words));
    }
    // Punycode names had their TLD points added at the top, so they are left out here to avoid
    // counting them twice.
    if (out.points > 0 && !punycode && tables::highRiskTLDs().contains(p.tld))
        out.add(15, "High-risk TLD (.{})", p.tld);
}

// The entropy rule and the high-risk TLD rule give at most this much.
constexpr int kDGAEntropyAndTLD = 32 + 15;

// Judges only the first apex label. The cheap rules are turned into points first, and entropy is
// computed and reasons are added only if the threshold is still within reach.
template <class Sink>
void generatedName(const Parts& p, Sink& out) {
    std::string_view l = p.firstApexLabel;
    if (l.size() < 10 || l.starts_with("xn--")) return;
    const LexicalFeatures f = lexicalFeatures(l);
    const int letters = f.vowels + f.consonants;
    // Keeps the vowel share below from dividing by zero on labels made of digits and hyphens.
    if (letters == 0) return;
    // The bigram rule needs 10 letters; the ratio is not worth its pass below.
    const double ratio = letters < 10 ? 1.0 : englishBigramRatio(l);
    const double vowelShare = static_cast<double>(f.vowels) / letters;
    const double digitShare = static_cast<double>(f.digits) / static_cast<double>(l.size());
    // Ten adjacent letters form 9 pairs: 1 common pair is 0.11 and gives 36 points, 2 are 0.222
    // and give 20.
    const int bigramPoints = letters < 10 ? 0 : ratio < 0.22 ? 36 : ratio < 0.35 ? 20 : 0;
    const int vowelPoints = vowelShare < 0.12 && letters >= 8 ? 25
                            : f.longestConsonantRun >= 6      ? 18
                                                              : 0;
    const int digitPoints = f.digits >= 3 && f.transitions >= 4   ? 24
                            : digitShare >= 0.3 && l.size() >= 12 ? 16
                                                                  : 0;
    // Most names fire none of these: spare them the entropy.
    if (bigramPoints + vowelPoints + digitPoints + kDGAEntropyAndTLD < kDGAThreshold) return;
    // Reached only when a rule above fired: 47 points alone miss the threshold of 55, while the
    // smallest of those rules, 16, makes 63 possible.
    const double entropy = shannonEntropy(l);
    // Entropy cannot exceed log2 of the length, so 12 bytes reach at most 3.58 and 13 distinct
    // bytes are the shortest label to pass 3.7.
    if (entropy >= 3.7 && l.size() >= 12)
        out.add(32, "High lexical entropy ({:.2f})", entropy);
    else if (entropy >= 3.35 && l.size() >= 11)
        out.add(20, "Elevated lexical entropy ({:.2f})", entropy);
    // The values tested from here on must match those assigned above; one changed in a single
    // place would silently drop its rule.
    if (bigramPoints == 36)
        out.add(36, "Algorithmic character pattern ({:.0f}% natural bigrams)", ratio * 100);
    else if (bigramPoints == 20)
        out.add(20, "Unusual letter bigrams ({:.0f}%)", ratio * 100);
    if (vowelPoints == 25)
        out.add(25, "Very low vowel ratio ({:.0f}%)", vowelShare * 100);
    else if (vowelPoints == 18)
        out.add(18, "Long consonant sequence ({} chars)", f.longestConsonantRun);
    if (digitPoints == 24)
        out.add(24, "High digit/letter mixing ({} digits, {} transitions)", f.digits,
                f.transitions);
    else if (digitPoints == 16)
        out.add(16, "High digit density ({:.0f}%)", digitShare * 100);
    // Two findings of 20 points are enough here: 40 + 15 is exactly the threshold.
    if (out.points >= 35 && tables::highRiskTLDs().contains(p.tld))
        out.add(15, "High-risk TLD (.{})", p.tld);
}

// Both pointers must come from the same template, or the reasons would not belong to the score.
struct Scorer {
    std::string_view kind;
    int threshold;
    void (*tally)(const Parts&, Tally&);
    void (*report)(const Parts&, Report&);
};

// Order settles ties: best() replaces its choice only for a strictly higher score, so the earlier
// entry stays.
constexpr std::array<Scorer, 3> kScorers = {{
    {kind::kTunneling, kTunnelingThreshold, tunneling<Tally>, tunneling<Report>},
    {kind::kPhishing, kPhishingThreshold, phishing<Tally>, phishing<Report>},
    {kind::kDGA, kDGAThreshold, generatedName<Tally>, generatedName<Report>},
}};

struct Best {
    const Scorer* scorer = nullptr;
    int score = 0;
};

// Parts are only valid while n lives; fills p and returns the best scorer.
Best best(std::string_view normal, std::string_view qtype, Parts& p) {
    // On this and the next early return p is not fully set, so callers may read it only when a
    // scorer came back.
    if (normal.find('.') == std::string_view::npos) return {};
    p.name = normal;
    p.apex = apexOf(normal);
    if (trustedOrLocal(normal, p.apex)) return {};
    p.tld = normal.substr(normal.rfind('.') + 1);
    p.firstApexLabel = p.apex.substr(0, p.apex.find('.'));
    p.qtype = qtype;
    Best b;
    for (const Scorer& s : kScorers) {
        Tally t;
        s.tally(p, t);
        // Capped before the comparison, so two rule sets above 100 tie.
        int score = std::min(t.points, 100);
        if (score >= s.threshold && score > b.score) b = {&s, score};
    }
    return b;
}

}  // namespace

std::optional<Finding> ScoreDomain(std::string_view domain, std::string_view qtype) {
    NormalName n(domain);
    Parts p;
    Best b = best(n.view(), qtype, p);
    if (b.scorer == nullptr) return std::nullopt;
    Report r;
    b.scorer->report(p, r);
    // The texts are copied because p points into n, which ends with this call. The score comes
    // from b, as r.points is not capped.
    return Finding{
        .Domain = std::string(p.name),
        .Apex = std::string(p.apex),
        .Client = {},
        .Kind = std::string(b.scorer->kind),
        .Score = b.score,
        .Reasons = std::move(r.reasons),
    };
}

// Gives 0 when no rule set reaches its threshold, so a total below the threshold is never
// returned.
int ScoreOnly(std::string_view domain, std::string_view qtype) {
    NormalName n(domain);
    Parts p;
    return best(n.view(), qtype, p).score;
}

}  // namespace wardlet::intel
