#pragma once

// Name normalisation, registrable domains and the names that are never scored.

#include <array>
#include <string>
#include <string_view>

namespace wardlet::intel {

// Trimmed of white space, one trailing dot dropped, lower-cased.
std::string NormalizeName(std::string_view name);

// The registrable domain of a name: the last two labels, or three under a
// two-part suffix such as "co.uk"; a name of fewer than three labels is its
// own apex.
std::string ExtractApex(std::string_view name);

// True for names that are never scored: no dot, service records (underscore
// labels, every one of them a well-known service label), local and reverse
// names, and anything under a trusted apex.
bool IsTrustedOrLocal(std::string_view name);

// The normalised form of a name held without allocation for any name a DNS
// message can carry; longer input falls back to the heap. Not copyable: the
// view points into the object.
class NormalName {
  public:
    explicit NormalName(std::string_view raw);
    NormalName(const NormalName&) = delete;
    NormalName& operator=(const NormalName&) = delete;

    std::string_view view() const { return view_; }

  private:
    std::array<char, 256> buf_;
    std::string heap_;
    std::string_view view_;
};

// On names already normalised: views into the argument.
std::string_view apexOf(std::string_view normal);
bool trustedOrLocal(std::string_view normal, std::string_view apex);

}  // namespace wardlet::intel
