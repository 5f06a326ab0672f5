/*
 * Maps DNS record type numbers to mnemonics and back through one constant table, and gives each
 * WireError a text. The lookup by number is a binary search and depends on the table's order,
 * which is checked at compile time. The lookup by text scans the names first and then falls back
 * to decimal numbers.
 */
#include "dns/wire_types.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace wardlet::dns::wire {

namespace {

// Standard mnemonics of the IANA registry, in type order.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 85> kTypes{{
    {1, "A"},          {2, "NS"},         {3, "MD"},         {4, "MF"},
    {5, "CNAME"},      {6, "SOA"},        {7, "MB"},         {8, "MG"},
    {9, "MR"},         {10, "NULL"},      {12, "PTR"},       {13, "HINFO"},
    {14, "MINFO"},     {15, "MX"},        {16, "TXT"},       {17, "RP"},
    {18, "AFSDB"},     {19, "X25"},       {20, "ISDN"},      {21, "RT"},
    {22, "NSAP"},      {23, "NSAPPTR"},   {24, "SIG"},       {25, "KEY"},
    {26, "PX"},        {27, "GPOS"},      {28, "AAAA"},      {29, "LOC"},
    {30, "NXT"},       {31, "EID"},       {32, "NIMLOC"},    {33, "SRV"},
    {34, "ATMA"},      {35, "NAPTR"},     {36, "KX"},        {37, "CERT"},
    {39, "DNAME"},     {41, "OPT"},       {42, "APL"},       {43, "DS"},
    {44, "SSHFP"},     {45, "IPSECKEY"},  {46, "RRSIG"},     {47, "NSEC"},
    {48, "DNSKEY"},    {49, "DHCID"},     {50, "NSEC3"},     {51, "NSEC3PARAM"},
    {52, "TLSA"},      {53, "SMIMEA"},    {55, "HIP"},       {56, "NINFO"},
    {57, "RKEY"},      {58, "TALINK"},    {59, "CDS"},       {60, "CDNSKEY"},
    {61, "OPENPGPKEY"}, {62, "CSYNC"},    {63, "ZONEMD"},    {64, "SVCB"},
    {65, "HTTPS"},     {99, "SPF"},       {100, "UINFO"},    {101, "UID"},
    {102, "GID"},      {103, "UNSPEC"},   {104, "NID"},      {105, "L32"},
    {106, "L64"},      {107, "LP"},       {108, "EUI48"},    {109, "EUI64"},
    {249, "TKEY"},     {250, "TSIG"},     {251, "IXFR"},     {252, "AXFR"},
    {253, "MAILB"},    {254, "MAILA"},    {255, "ANY"},      {256, "URI"},
    {257, "CAA"},      {258, "AVC"},      {260, "AMTRELAY"}, {32768, "TA"},
    {32769, "DLV"},
}};

// An array declared longer than its list is padded with entries of 0 and empty text, which the
// first test catches. The strict comparison also rejects a number listed twice. A new type
// therefore needs a larger array size and its place in number order.
constexpr bool sortedAndFilled() {
    for (std::size_t i = 0; i < kTypes.size(); ++i) {
        if (kTypes[i].second.empty()) return false;
        if (i > 0 && kTypes[i - 1].first >= kTypes[i].first) return false;
    }
    return true;
}
static_assert(sortedAndFilled(), "the type table must be full and sorted for the binary search");

// Folds only a to z, by the 32 between the cases ('a' is 97, 'A' is 65), so the result does not
// depend on the locale.
bool equalFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::optional<std::uint16_t> parseNumber(std::string_view s) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits: "12x" stops short of the end and is refused, as are "" and
    // "-1". The range test precedes the cast, which would turn 65537 into 1.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

}  // namespace

const char* errorText(WireError e) {
    switch (e) {
        case WireError::kOk: return "ok";
        case WireError::kShort: return "message too short";
        case WireError::kBadLabel: return "bad label type";
        case WireError::kNameTooLong: return "name too long";
        case WireError::kBadPointer: return "bad compression pointer";
        case WireError::kTooManyPointers: return "too many compression pointers";
        case WireError::kBadText: return "bad domain name";
        case WireError::kTooBig: return "message too large";
    }
    return "unknown error";
}

std::string_view TypeName(std::uint16_t t) {
    // The table is sorted, so a binary search finds the entry.
    std::size_t lo = 0, hi = kTypes.size();
    // Entries before lo are below t and those from hi on are not, so lo ends at the first entry
    // not below t.
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (kTypes[mid].first < t) lo = mid + 1;
        else hi = mid;
    }
    // For 11, which the table lacks, lo stops at the entry for 12 and the result is empty. Above
    // 32769 lo equals the table size, so the bounds test must come first.
    if (lo < kTypes.size() && kTypes[lo].first == t) return kTypes[lo].second;
    return {};
}

std::optional<std::uint16_t> TypeFromText(std::string_view s) {
    for (const auto& [num, name] : kTypes)
        if (equalFoldASCII(s, name)) return num;
    // "type65" gives 65, and "TYPE11" gives 11 although TypeName has no text for it. A bare "TYPE"
    // goes on to parseNumber, which refuses it.
    if (s.size() > 4 && equalFoldASCII(s.substr(0, 4), "TYPE")) return parseNumber(s.substr(4));
    return parseNumber(s);
}

}  // namespace wardlet::dns::wire
