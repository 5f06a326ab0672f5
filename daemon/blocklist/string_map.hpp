#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace wardlet::blocklist {

// Hash containers of strings that are searched with string_view keys, so the
// query path never builds a std::string just to look something up.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

}  // namespace wardlet::blocklist

#if defined(__GLIBCXX__)
// libstdc++ keeps no hash codes in the nodes for hashes it deems cheap, and
// then rehashes the nodes of a bucket on every lookup to find the bucket's
// end. Names are long enough for that to dominate a lookup: keep the codes.
template <>
struct std::__is_fast_hash<wardlet::blocklist::StringHash> : std::false_type {};
#endif

namespace wardlet::blocklist {

using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

}  // namespace wardlet::blocklist
