#pragma once

// DNS wire codec: domain names.
//
// Public API (namespace wardlet::dns::wire):
//   Name                         a name in uncompressed wire form in a fixed buffer (no heap)
//     .wire()                    its bytes, root label included
//     .isRoot(), .labels()
//   readName(msg, off, name*, end)  decode the name at off (compression pointers followed,
//                                strictly backwards only, at most kMaxPointers of them, 255
//                                bytes at most); end = offset just past its encoding at off;
//                                name may be null to only validate and skip
//   nameFromText(text, name)     "Example.com", "example.com." or "." (\. \\ \DDD escapes)
//   nameToText(name, buf, opts)  text form into a caller buffer of kMaxNameText bytes;
//                                opts: lower-case ASCII, keep or drop the trailing dot
//   nameToString(name)           the text form with its trailing dot, letter case kept
//   workingName(name)            lower case, no trailing dot: the engine's name for policy,
//                                cache keys and records ("" for the root)
//   equalFold(a, b)              equal ignoring ASCII letter case (the DNS rule)
//   lowerName(name)              ASCII letters lower-cased in place

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dns/wire_types.hpp"

namespace wardlet::dns::wire {

inline constexpr std::size_t kMaxNameWire = 255;
inline constexpr std::size_t kMaxLabel = 63;
// Room for the longest text form: every byte of 254 label bytes escaped as \DDD, plus dots.
inline constexpr std::size_t kMaxNameText = 1024;
// A real name has at most 127 labels, so it never needs more pointers than that.
inline constexpr int kMaxPointers = 127;

struct Name {
    std::array<std::uint8_t, kMaxNameWire> bytes{};
    std::uint8_t len = 0;  // bytes used, the root's zero included; 0 means no name

    std::span<const std::uint8_t> wire() const { return {bytes.data(), len}; }
    bool empty() const { return len == 0; }
    bool isRoot() const { return len == 1; }
    int labels() const;

    friend bool operator==(const Name& a, const Name& b) {
        return a.len == b.len && std::equal(a.bytes.begin(), a.bytes.begin() + a.len, b.bytes.begin());
    }
};

WireError readName(std::span<const std::uint8_t> msg, std::size_t off, Name* out, std::size_t& end);

WireError nameFromText(std::string_view text, Name& out);

struct TextOptions {
    bool lower = false;
    bool trailingDot = true;
};

// Writes the text form into buf (at least kMaxNameText bytes); returns its length.
std::size_t nameToText(const Name& n, char* buf, TextOptions opts = {});

std::string nameToString(const Name& n);
std::string workingName(const Name& n);

bool equalFold(const Name& a, const Name& b);
void lowerName(Name& n);

inline std::uint8_t lowerByte(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c;
}

}  // namespace wardlet::dns::wire
