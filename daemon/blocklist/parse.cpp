/*
 * Turns blocklist text into a DomainSet. Feed cuts the incoming bytes into lines, line picks the
 * candidates out of each by its format, and add normalises a candidate and inserts it when
 * listMayTake agrees. An unfinished line waits in partial_ between Feed calls, so Finish has to
 * come last: it parses what is left there and moves the set out. Parse runs this sequence over a
 * stream.
 */
#include "blocklist/parse.hpp"

#include <algorithm>
#include <array>

#include "base/ip.hpp"
#include "base/strings.hpp"

namespace wardlet::blocklist {
namespace {

// Compared with the whole name, so an entry does not cover names below it. The check matters for
// "localhost.localdomain", which validDomain alone would accept.
constexpr std::array<std::string_view, 13> kReservedHosts = {
    "localhost",       "localhost.localdomain", "local",         "broadcasthost",
    "ip6-localhost",   "ip6-loopback",          "ip6-localnet",  "ip6-mcastprefix",
    "ip6-allnodes",    "ip6-allrouters",        "ip6-allhosts",  "0.0.0.0",
    protectedDomain,
};

// Only the suffix itself is refused: "co.uk" is dropped while "example.co.uk" goes on to
// validDomain.
constexpr std::array<std::string_view, 38> kTwoLevelSuffixes = {
    "co.uk",  "org.uk", "gov.uk", "ac.uk",  "me.uk",  "net.uk", "com.au", "net.au",
    "org.au", "gov.au", "co.jp",  "ne.jp",  "or.jp",  "go.jp",  "co.in",  "net.in",
    "org.in", "gov.in", "com.br", "net.br", "org.br", "co.nz",  "org.nz", "com.mx",
    "co.za",  "com.sg", "com.hk", "co.kr",  "com.tw", "com.cn", "net.cn", "org.cn",
    "com.tr", "com.ar", "com.my", "com.ph", "co.id",  "co.th",
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& table, std::string_view name) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

bool isAddress(std::string_view field) { return base::parseIP(field).has_value(); }

}  // namespace

bool validDomain(std::string_view name) {
    if (name.size() < 3 || name.size() > 253) return false;
    if (name.find('.') == std::string_view::npos || name.find("..") != std::string_view::npos) {
        return false;
    }
    if (name.front() == '.' || name.front() == '-' || name.back() == '.' || name.back() == '-') {
        return false;
    }
    if (!std::all_of(name.begin(), name.end(), isNameChar)) return false;
    // A dot is known to exist by now, so rfind cannot return npos. For "ads.example.123" this
    // gives "123", which the letter test below refuses; the same test keeps out dotted IPv4
    // addresses.
    std::string_view tld = name.substr(name.rfind('.') + 1);
    if (tld.size() < 2) return false;
    if (tld.starts_with("xn--")) return true;
    return std::all_of(tld.begin(), tld.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool listMayTake(std::string_view name) {
    if (among(kReservedHosts, name) || among(kTwoLevelSuffixes, name)) return false;
    // The strict size comparison keeps the index below from wrapping. "dl.wardlet.dev" has 14
    // bytes against 11, so byte 2 is examined: a dot, hence refused. In "notwardlet.dev" byte 2 is
    // "t", so the name passes.
    if (name.size() > protectedDomain.size() && name.ends_with(protectedDomain) &&
        name[name.size() - protectedDomain.size() - 1] == '.') {
        return false;
    }
    return validDomain(name);
}

void add(DomainSet& set, std::string_view candidate) {
    std::string_view s = base::trim(candidate);
    // Only one dot goes; a name ending in two keeps the other and validDomain refuses it.
    if (s.ends_with('.')) s.remove_suffix(1);
    if (s.starts_with("*.")) s.remove_prefix(2);
    // Longer than any valid name: not worth lowering.
    if (s.size() > 253) return;
    // The size test above is what keeps the transform inside this buffer.
    std::array<char, 253> buf;
    std::transform(s.begin(), s.end(), buf.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    std::string_view name(buf.data(), s.size());
    if (listMayTake(name)) set.insert(name);
}

ListParser::ListParser() : set_(65536) {}

bool ListParser::Feed(std::string_view chunk) {
    while (!stopped_ && !chunk.empty()) {
        std::size_t nl = chunk.find('\n');
        std::string_view piece = chunk.substr(0, nl);
        // Tested before anything is appended, so partial_ never outgrows the limit. The line feed
        // is not counted, and a line of exactly kMaxLineBytes passes.
        if (partial_.size() + piece.size() > kMaxLineBytes) {
            stopped_ = true;
            partial_.clear();
            partial_.shrink_to_fit();
            break;
        }
        if (nl == std::string_view::npos) {
            partial_.append(piece);
            break;
        }
        // A line that lies whole within the chunk is parsed in place; only one split across chunks
        // is joined in partial_.
        if (partial_.empty()) {
            line(piece);
        } else {
            partial_.append(piece);
            line(partial_);
            partial_.clear();
        }
        chunk.remove_prefix(nl + 1);
    }
    return !stopped_;
}

DomainSet ListParser::Finish() {
    if (!stopped_ && !partial_.empty()) line(partial_);
    partial_.clear();
    // Makes a later Feed return false instead of adding to the moved-from set.
    stopped_ = true;
    return std::move(set_);
}

void ListParser::line(std::string_view text) {
    // Element-hiding rules name pages, not hosts.
    if (text.find("##") != std::string_view::npos || text.find("#@#") != std::string_view::npos) {
        return;
    }
    // Has to follow the element-hiding test: cutting "example.net##.banner" at its first "#" would
    // leave "example.net" and block it.
    text = base::trim(text.substr(0, text.find('#')));
    if (text.empty() || text.front() == '!' || text.front() == '[') return;

    if (text.starts_with("||")) {
        text.remove_prefix(2);
        add(set_, text.substr(0, text.find_first_of("^$/")));
        return;
    }

    // Fields at runs of white space.
    std::size_t i = 0;
    auto next = [&]() -> std::string_view {
        while (i < text.size() && isSpace(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        return text.substr(start, i - start);
    };
    std::string_view first = next();
    std::string_view second = next();
    // Adblock exceptions such as "@@||ads.example.net^" also arrive here as one field, and
    // validDomain refuses them for their "@".
    if (second.empty()) {
        if (!isAddress(first)) add(set_, first);
        return;
    }
    if (!isAddress(first)) return;
    for (std::string_view f = second; !f.empty(); f = next()) add(set_, f);
}

DomainSet Parse(std::istream& in) {
    ListParser parser;
    std::array<char, 64 * 1024> buf;
    while (in) {
        in.read(buf.data(), buf.size());
        // The last, short read sets the stream's fail bit but still delivers bytes, so the count
        // decides, not the stream state.
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        if (!parser.Feed(std::string_view(buf.data(), static_cast<std::size_t>(got)))) break;
    }
    return parser.Finish();
}

}  // namespace wardlet::blocklist
