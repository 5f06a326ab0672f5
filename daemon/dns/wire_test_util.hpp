/*
 * Builds a DNS message in a byte buffer that starts as a zeroed 12-byte header with an id and
 * flags. Each call that adds a question or record appends its bytes and raises the matching 16-bit
 * count in the header, so the counts follow what was written. The finished buffer can be read in
 * place or moved out, and mustParse turns such bytes into an Info.
 */
#pragma once

// Test helper: writes DNS messages record by record, so tests can shape answers (and
// hostile inputs) byte for byte. Records must be added in section order.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "dns/wire_message.hpp"

namespace wardlet::dns::wire::test {

class MsgWriter {
public:
    explicit MsgWriter(std::uint16_t id = 0x1234, std::uint16_t flags = flag::QR | flag::RD) {
        b_.assign(kHeaderSize, 0);
        put16(b_, 0, id);
        put16(b_, 2, flags);
    }

    MsgWriter& question(std::string_view name, std::uint16_t t, std::uint16_t k = klass::IN) {
        appendName(name);
        append16(t);
        append16(k);
        bump(4);
        return *this;
    }

    // owner "" means a pointer to the first question name (offset 12).
    MsgWriter& rr(Section s, std::string_view owner, std::uint16_t t, std::uint32_t ttl,
                  std::initializer_list<std::uint8_t> rdata, std::uint16_t k = klass::IN) {
        return rrBytes(s, owner, t, ttl, std::span<const std::uint8_t>(rdata.begin(), rdata.size()), k);
    }

    MsgWriter& rrBytes(Section s, std::string_view owner, std::uint16_t t, std::uint32_t ttl,
                       std::span<const std::uint8_t> rdata, std::uint16_t k = klass::IN) {
        if (owner.empty()) {
            // The two top bits mark a compression pointer and the other 14 hold the offset, here
            // 12, the first byte after the header. It names an owner only if question() was called
            // first.
            b_.push_back(0xC0);
            b_.push_back(0x0C);
        } else {
            appendName(owner);
        }
        append16(t);
        append16(k);
        append16(static_cast<std::uint16_t>(ttl >> 16));
        append16(static_cast<std::uint16_t>(ttl));
        append16(static_cast<std::uint16_t>(rdata.size()));
        b_.insert(b_.end(), rdata.begin(), rdata.end());
        // Section values 0, 1 and 2 give offsets 6, 8 and 10, the answer, authority and additional
        // counts.
        bump(6 + 2 * static_cast<int>(s));
        return *this;
    }

    MsgWriter& a(std::string_view owner, std::uint32_t ttl, std::uint8_t last = 1) {
        return rr(Section::Answer, owner, type::A, ttl, {192, 0, 2, last});
    }

    MsgWriter& opt(std::uint16_t size, bool doBit = false) {
        // The zero byte is the root name as owner. OPT reuses the class field for the UDP size and
        // the TTL for flags, so DO goes in the TTL's low half.
        b_.push_back(0);
        append16(type::OPT);
        append16(size);
        append16(0);
        append16(doBit ? 0x8000 : 0);
        append16(0);
        bump(10);
        return *this;
    }

    // No header count changes here, so a test can append a cut-off record or trailing bytes that
    // the counts do not cover.
    MsgWriter& raw(std::initializer_list<std::uint8_t> bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const Bytes& bytes() const { return b_; }
    Bytes take() { return std::move(b_); }

private:
    void appendName(std::string_view text) {
        Name n;
        nameFromText(text, n);
        auto w = n.wire();
        b_.insert(b_.end(), w.begin(), w.end());
    }
    void append16(std::uint16_t v) {
        b_.push_back(static_cast<std::uint8_t>(v >> 8));
        b_.push_back(static_cast<std::uint8_t>(v));
    }
    void bump(std::size_t countOff) { put16(b_, countOff, static_cast<std::uint16_t>(get16(b_, countOff) + 1)); }

    Bytes b_;
};

inline Info mustParse(std::span<const std::uint8_t> m) {
    Info info;
    parse(m, info);
    return info;
}

}  // namespace wardlet::dns::wire::test
