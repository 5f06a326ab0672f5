/*
 * Converts between bytes and unpadded URL-safe base64. Both directions shift their input into a
 * small accumulator and emit a unit as soon as enough bits are there: 8 when decoding, 6 when
 * encoding. Bits already emitted are masked off, so the accumulator cannot overflow however long
 * the input is.
 */
#include "base/base64url.hpp"

#include <array>
#include <string_view>

namespace wardlet::base {
namespace {

constexpr std::uint8_t kBad = 0xFF;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Built at compile time: the 64 alphabet characters map to their index and the other byte values
// to kBad.
constexpr std::array<std::uint8_t, 256> decodeTable() {
    std::array<std::uint8_t, 256> t{};
    t.fill(kBad);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr auto kTable = decodeTable();

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64URL(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;  // one leftover character holds no whole byte
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const std::uint8_t v = kTable[static_cast<unsigned char>(c)];
        if (v == kBad) return std::nullopt;
        // "Zg" is 25 and 32, so acc becomes 1632 with 12 bits; shifted right by 4 that gives 102,
        // which is "f".
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string encodeBase64URL(std::string_view bytes) {
    std::string out;
    // The length rounded up: one byte needs (4 + 2) / 3 = 2 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(acc >> bits) & 63]);
        }
        acc &= (1u << bits) - 1;
    }
    // One leftover byte leaves 2 bits, two leave 4; zeros on the right fill them up to 6.
    if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
    return out;
}

}  // namespace wardlet::base
