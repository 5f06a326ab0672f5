#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "blocklist/domain_set.hpp"

namespace wardlet::blocklist {

// The domain our own list, catalog and feed downloads are served from. No list
// may block it or anything below it, so a list can never cut the daemon off
// from its own updates.
inline constexpr std::string_view protectedDomain = "wardlet.dev";

// Longest line a list may hold; a longer one ends the parse.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// Syntax check of a list name: 3-253 bytes with a dot, lower-case letters,
// digits, "-", "." and "_", no empty label at the ends, and an alphabetic
// top-level label of two or more characters (or an "xn--" one).
bool validDomain(std::string_view name);

// True when a list may take this (already normalised) name: it passes
// validDomain and is not a reserved host, a two-level registry suffix, the
// protected domain or a name under it. Names added at run time pass the same
// test.
bool listMayTake(std::string_view name);

// One candidate from a list line: trimmed, one trailing dot dropped, lower
// case, a leading "*." dropped; inserted when listMayTake accepts it.
void add(DomainSet& set, std::string_view candidate);

// Streaming parser of hosts files, adblock "||" lines and plain name lists (all
// accepted in one file). Bytes arrive in chunks of any size; only the current
// line is kept besides the set.
class ListParser {
public:
    ListParser();

    // Consumes the next bytes. False once the parse has ended (a line longer
    // than kMaxLineBytes); further input is ignored.
    bool Feed(std::string_view chunk);

    // Ends the input (a last line without a line feed counts) and hands over
    // the names found.
    DomainSet Finish();

private:
    void line(std::string_view text);

    DomainSet set_;
    std::string partial_;
    bool stopped_ = false;
};

// Reads the stream to its end (or to a read error or an over-long line) and
// returns the names found; never fails.
DomainSet Parse(std::istream& in);

}  // namespace wardlet::blocklist
