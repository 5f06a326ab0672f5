/*
 * Holds the scorer's vocabulary as compile-time arrays and hands it out through small accessors.
 * Lists that are searched by exact name are wrapped in a NameSet on the first call to their
 * accessor, while lists that are walked in order go out as spans over the arrays themselves. The
 * letter pairs are unpacked from one string into a 26 by 26 table during compilation. Static
 * assertions then check the data, so a wrong count or a malformed entry stops the build instead of
 * changing scores.
 */
#include "intel/tables.hpp"

#include <algorithm>
#include <array>

namespace wardlet::intel::tables {
namespace {

using Names = std::string_view;

// An array declared larger than its initialiser list compiles quietly and fills the rest with
// empty views. This catches that; an empty suffix, for one, would match every name.
constexpr bool allSet(std::span<const std::string_view> xs) {
    return std::ranges::none_of(xs, [](std::string_view s) { return s.empty(); });
}

// Under these endings the registrable domain has three labels: the apex of a.b.shop.co.uk is
// shop.co.uk, where the last two labels alone would give co.uk and lump unrelated owners together.
constexpr std::array<Names, 21> kTwoPartSuffixes = {
    "co.uk",  "org.uk", "gov.uk", "ac.uk", "com.au", "net.au", "org.au",
    "co.jp",  "ne.jp",  "or.jp",  "co.in", "net.in", "org.in", "com.br",
    "com.cn", "com.mx", "com.sg", "co.nz", "co.za",  "com.tw", "co.kr"};

// The leading dot ties a match to a label boundary, so printer.local matches and notlocal does
// not.
constexpr std::array<Names, 11> kLocalSuffixes = {
    ".local", ".lan",         ".home",         ".home.arpa", ".internal", ".intranet",
    ".corp",  ".localdomain", ".in-addr.arpa", ".ip6.arpa",  ".arpa"};

// Registrable domains of widely used services: never scored at any depth.
constexpr std::array<Names, 85> kTrustedApexes = {
    // search, video, mail
    "google.com", "googleapis.com", "gstatic.com", "googlevideo.com", "googleusercontent.com",
    "gmail.com", "youtube.com", "ytimg.com", "bing.com", "duckduckgo.com", "yahoo.com",
    "outlook.com", "live.com", "hotmail.com", "proton.me",
    // operating-system vendors' services and updates
    "apple.com", "icloud.com", "mzstatic.com", "apple-dns.net", "cdn-apple.com", "microsoft.com",
    "microsoftonline.com", "windows.com", "windowsupdate.com", "msftconnecttest.com", "office.com",
    "office365.com", "ubuntu.com", "debian.org", "mozilla.org", "android.com",
    // cloud and content delivery
    "amazonaws.com", "cloudfront.net", "akamai.net", "akamaiedge.net", "akamaihd.net",
    "akamaized.net", "fastly.net", "cloudflare.com", "cloudflare-dns.com", "azureedge.net",
    "azure.com", "edgekey.net", "edgesuite.net",
    // code hosting and package registries
    "github.com", "githubusercontent.com", "gitlab.com", "npmjs.org", "pypi.org", "docker.io",
    "docker.com",
    // messaging and conferencing
    "whatsapp.net", "whatsapp.com", "telegram.org", "signal.org", "slack.com", "zoom.us",
    "discord.com", "skype.com", "webex.com",
    // large advertising networks and social platforms
    "doubleclick.net", "googlesyndication.com", "googleadservices.com", "google-analytics.com",
    "facebook.com", "facebook.net", "fbcdn.net", "instagram.com", "cdninstagram.com",
    // payments and banks
    "paypal.com", "stripe.com", "visa.com", "mastercard.com", "chase.com", "bankofamerica.com",
    "wellsfargo.com",
    // crypto exchanges
    "coinbase.com", "binance.com", "kraken.com",
    // AI providers
    "openai.com", "chatgpt.com", "anthropic.com",
    // streaming, professional networking, file sharing
    "netflix.com", "linkedin.com", "dropbox.com"};

// Written without a dot, unlike the local suffixes, because entries are whole labels. The ending
// can decide a verdict: the golden rows expect nothing for secure-account-update.net and 60 for
// secure-account-update.xyz.
constexpr std::array<Names, 27> kHighRiskTLDs = {
    "top", "xyz", "tk",  "ml",   "ga",    "cf",   "gq",   "pw",      "cc",
    "ru",  "su",  "cn",  "buzz", "click", "work", "loan", "kim",     "men",
    "zip", "mov", "icu", "cfd",  "sbs",   "rest", "cyou", "monster", "quest"};

// Entries are whole labels with their underscore. An added label can exempt names from scoring:
// _sip._tcp in front of a phishing name gives no finding, while _evil in front of the same name
// scores 94.
constexpr std::array<Names, 17> kServiceLabels = {
    "_tcp",     "_udp",      "_dmarc",        "_domainkey",   "_acme-challenge", "_spf",
    "_mta-sts", "_sip",      "_xmpp-client",  "_xmpp-server", "_caldav",         "_caldavs",
    "_carddav", "_carddavs", "_autodiscover", "_ldap",        "_kerberos"};

// The order shows in the findings, which list words in table order and not in the order of the
// name: paypal-login-verify-account-secure.com reports login, verify, secure. Reordering therefore
// changes reason texts that the tests compare. Adding a word also means raising
// kPhishingWordCount.
constexpr std::array<Names, kPhishingWordCount> kPhishingWords = {
    "login",    "signin",     "verify",    "secure",  "security", "account",  "update",
    "support",  "wallet",     "billing",   "confirm", "recover",  "unlock",   "auth",
    "password", "credential", "suspended", "alert",   "banking",  "verify-id"};

// Own domains per brand, kept complete so no brand is flagged on its own site.
constexpr std::array<Names, 3> kPaypal = {"paypal.com", "paypal.me", "paypalobjects.com"};
constexpr std::array<Names, 4> kApple = {"apple.com", "icloud.com", "me.com", "mzstatic.com"};
constexpr std::array<Names, 4> kMicrosoft = {"microsoft.com", "microsoftonline.com", "live.com",
                                             "office.com"};
constexpr std::array<Names, 4> kGoogle = {"google.com", "gmail.com", "googleapis.com",
                                          "gstatic.com"};
// Entries are registrable domains, so the British one has three labels, in line with the two-part
// suffix co.uk.
constexpr std::array<Names, 4> kAmazon = {"amazon.com", "amazonaws.com", "amazon.co.uk",
                                          "amazon.de"};
constexpr std::array<Names, 4> kFacebook = {"facebook.com", "facebook.net", "fb.com", "fbcdn.net"};
constexpr std::array<Names, 2> kInstagram = {"instagram.com", "cdninstagram.com"};
constexpr std::array<Names, 2> kWhatsapp = {"whatsapp.com", "whatsapp.net"};
constexpr std::array<Names, 3> kTelegram = {"telegram.org", "telegram.me", "t.me"};
constexpr std::array<Names, 4> kNetflix = {"netflix.com", "netflix.net", "nflxvideo.net",
                                           "nflximg.net"};
constexpr std::array<Names, 1> kCoinbase = {"coinbase.com"};
constexpr std::array<Names, 2> kBinance = {"binance.com", "binance.us"};
constexpr std::array<Names, 3> kDropbox = {"dropbox.com", "dropboxapi.com",
                                           "dropboxusercontent.com"};
constexpr std::array<Names, 2> kLinkedin = {"linkedin.com", "licdn.com"};
constexpr std::array<Names, 3> kGithub = {"github.com", "github.io", "githubusercontent.com"};
// okta is the shortest brand word, right at the four-letter minimum asserted below. The golden
// rows expect 0kta.com to give nothing and 0kta-verify.com to score 67.
constexpr std::array<Names, 2> kOkta = {"okta.com", "oktacdn.com"};
constexpr std::array<Names, 3> kSteam = {"steampowered.com", "steamcommunity.com",
                                         "steamstatic.com"};
constexpr std::array<Names, 2> kChase = {"chase.com", "jpmorganchase.com"};
constexpr std::array<Names, 2> kWellsfargo = {"wellsfargo.com", "wf.com"};
constexpr std::array<Names, 2> kBankofamerica = {"bankofamerica.com", "bofa.com"};
// live.com also stands under microsoft, because each brand carries its own full list.
constexpr std::array<Names, 4> kOutlook = {"outlook.com", "hotmail.com", "live.com",
                                           "office365.com"};

// Each row's span points into one of the arrays above, which have static storage and so outlive
// any use. Row order is part of the behaviour, since the first match wins.
constexpr std::array<Brand, kBrandCount> kBrands = {{
    {"paypal", kPaypal},         {"apple", kApple},
    {"microsoft", kMicrosoft},   {"google", kGoogle},
    {"amazon", kAmazon},         {"facebook", kFacebook},
    {"instagram", kInstagram},   {"whatsapp", kWhatsapp},
    {"telegram", kTelegram},     {"netflix", kNetflix},
    {"coinbase", kCoinbase},     {"binance", kBinance},
    {"dropbox", kDropbox},       {"linkedin", kLinkedin},
    {"github", kGithub},         {"okta", kOkta},
    {"steam", kSteam},           {"chase", kChase},
    {"wellsfargo", kWellsfargo}, {"bankofamerica", kBankofamerica},
    {"outlook", kOutlook},
}};

// Each pair takes three characters, two letters and a space. The literals are joined into one
// string, so every line but the last must end in a space or the pairs after it shift.
constexpr std::string_view kBigrams =
    "th he in er an re on at en nd ti es or te of ed is it al ar st to nt ng se ha as ou io le "
    "ve co me de hi ri ro ic ne ea ra ce li ch ll be ma si om ur ca el ta la ns di fo ho pe ec "
    "pr no ct us ac ot il tr ly nc et ut ss so rs un lo wa ge ie wh ee wi em ad ol rt po we na "
    "ul ni ts mo ow pa im mi ai sh ir su id os iv ia am fi ci vi pl ig tu ev ld ry mp fe bl ab "
    "gh ty op wo sa ay ex ke fr oo av ag if ap gr od bo sp rd do uc bu ei ov by rm ep tt oc fa "
    "ef cu rn sc gi da yo cr cl du ga qu ue ff go up pp ck my ok ip eb au";

using BigramTable = std::array<std::array<bool, 26>, 26>;

// Row is the first letter and column the second: "th" sets row 19, column 7. Since this runs
// during compilation, a space or capital in a letter position gives an index out of range and
// fails the build.
constexpr BigramTable buildBigrams() {
    BigramTable t{};
    for (std::size_t i = 0; i + 1 < kBigrams.size(); i += 3)
        t[kBigrams[i] - 'a'][kBigrams[i + 1] - 'a'] = true;
    return t;
}

// Counts cells set, not pairs written, so a pair entered twice counts once.
constexpr std::size_t countBigrams(const BigramTable& t) {
    std::size_t n = 0;
    for (const auto& row : t) n += static_cast<std::size_t>(std::ranges::count(row, true));
    return n;
}

constexpr BigramTable kBigramTable = buildBigrams();

static_assert(allSet(kTwoPartSuffixes) && allSet(kLocalSuffixes) && allSet(kTrustedApexes) &&
              allSet(kHighRiskTLDs) && allSet(kServiceLabels) && allSet(kPhishingWords));
// Also catches a kBrandCount set too high, because a blank row has a word of length 0. The upper
// limit is met exactly by bankofamerica, with 13 letters.
static_assert(std::ranges::none_of(kBrands, [](const Brand& b) {
    return b.word.size() < 4 || b.word.size() > kLongestBrand || b.own.empty();
}));
// Fails on a duplicate or lost pair; adjust the number when the list changes on purpose.
static_assert(countBigrams(kBigramTable) == 173);

}  // namespace

// The language makes initialisation of a local static thread-safe, so concurrent first calls build
// one set. The reference stays valid until the program exits. The three accessors below work the
// same way.
const NameSet& twoPartSuffixes() {
    static const NameSet set(kTwoPartSuffixes);
    return set;
}
const NameSet& trustedApexes() {
    static const NameSet set(kTrustedApexes);
    return set;
}
const NameSet& highRiskTLDs() {
    static const NameSet set(kHighRiskTLDs);
    return set;
}
const NameSet& serviceLabels() {
    static const NameSet set(kServiceLabels);
    return set;
}

// A span rather than a set, because suffixes are tried one by one against the end of a name and
// not looked up whole.
std::span<const std::string_view> localSuffixes() { return kLocalSuffixes; }
std::span<const Brand> brands() { return kBrands; }
std::span<const std::string_view> phishingWords() { return kPhishingWords; }

// There is no range check: a digit or hyphen would index outside the table, so callers must pass
// only a-z. Order matters: t, h is true and h, t is false. In bcdfgbcdfgae one of eleven
// neighbouring pairs, "ga", is listed, which gives the 9% in the golden row.
bool isEnglishBigram(char a, char b) { return kBigramTable[a - 'a'][b - 'a']; }

}  // namespace wardlet::intel::tables
