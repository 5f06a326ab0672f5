#pragma once

// Writing DNS wire bytes by hand, for the fake servers: they must not share
// the codec under test.

#include <cstdint>
#include <string_view>
#include <vector>

namespace wardlet::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v >> 16));
    put16(b, static_cast<std::uint16_t>(v));
}

// The name as uncompressed labels; one trailing dot is allowed.
inline void putName(Bytes& b, std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    while (!name.empty()) {
        std::size_t dot = name.find('.');
        std::string_view label = name.substr(0, dot);
        b.push_back(static_cast<std::uint8_t>(label.size()));
        b.insert(b.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    b.push_back(0);
}

}  // namespace wardlet::testing
