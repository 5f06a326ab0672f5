/*
 * Converts domain names between message bytes, the uncompressed wire form held in a fixed buffer,
 * and escaped text. readName fills a Name from a message and nameFromText fills one from text;
 * nameToText turns it back into characters for the two string helpers. Errors are returned as
 * WireError codes, and the code that prints, counts and folds relies on consistent length bytes,
 * so use a Name only after kOk.
 */
#include "dns/wire_name.hpp"

#include <algorithm>
#include <cstring>

namespace wardlet::dns::wire {

int Name::labels() const {
    int n = 0;
    for (std::size_t i = 0; i < len && bytes[i] != 0; i += bytes[i] + 1u) ++n;
    return n;
}

// Use end and out only after kOk. A failure past the first pointer has already moved end, and
// labels copied so far stay in out->bytes while out->len keeps its earlier value.
WireError readName(std::span<const std::uint8_t> msg, std::size_t off, Name* out, std::size_t& end) {
    std::size_t pos = off;
    // After a pointer, everything read must lie before that pointer: a compressed name
    // refers to a name written earlier, so cutting a message after any record never
    // breaks the names it keeps.
    std::size_t limit = msg.size();
    std::size_t used = 0;  // decoded bytes so far
    int pointers = 0;
    bool jumped = false;
    for (;;) {
        // Running off the message is a short read. Reaching limit earlier means the name flowed
        // forward into the pointer that led to it.
        if (pos >= limit) return pos >= msg.size() ? WireError::kShort : WireError::kBadPointer;
        std::uint8_t c = msg[pos];
        switch (c & 0xC0) {
            case 0x00: {
                if (c == 0) {
                    if (used + 1 > kMaxNameWire) return WireError::kNameTooLong;
                    if (out) {
                        out->bytes[used] = 0;
                        out->len = static_cast<std::uint8_t>(used + 1);
                    }
                    if (!jumped) end = pos + 1;
                    return WireError::kOk;
                }
                if (pos + 1 + c > limit) return limit == msg.size() ? WireError::kShort : WireError::kBadPointer;
                // Keep room for the root label that must still follow.
                if (used + 1 + c + 1 > kMaxNameWire) return WireError::kNameTooLong;
                if (out) std::copy_n(msg.begin() + pos, c + 1, out->bytes.begin() + used);
                // Counted even when out is null, so skipping a name enforces the same 255-byte
                // limit as decoding it.
                used += c + 1u;
                pos += c + 1u;
                break;
            }
            case 0xC0: {
                if (pos + 2 > limit) return limit == msg.size() ? WireError::kShort : WireError::kBadPointer;
                std::size_t target = (static_cast<std::size_t>(c & 0x3F) << 8) | msg[pos + 1];
                // Only strictly backwards and never into the header: no loop can form.
                if (target >= pos || target < kHeaderSize) return WireError::kBadPointer;
                if (++pointers > kMaxPointers) return WireError::kTooManyPointers;
                // The encoding at off stops at its first pointer, so later jumps must not move
                // end; the caller resumes two bytes past this one.
                if (!jumped) end = pos + 2;
                jumped = true;
                limit = pos;
                pos = target;
                break;
            }
            default:
                return WireError::kBadLabel;  // 0x40 and 0x80 label types are obsolete
        }
    }
}

// Builds the wire form in one pass: a slot is left at lenPos for the length byte and filled once
// the label is complete. For a.b, lenPos goes 0, 2, 4 and the result is 1 a 1 b 0 with len 5; a.b.
// ends the same.
WireError nameFromText(std::string_view text, Name& out) {
    // Stays 0 on every error return, so a failed parse reads as no name.
    out.len = 0;
    if (text.empty() || text == ".") {
        out.bytes[0] = 0;
        out.len = 1;
        return WireError::kOk;
    }
    std::size_t lenPos = 0;  // the current label's length byte
    std::size_t w = 1;       // where the next label byte goes
    std::size_t i = 0;
    while (i < text.size()) {
        char ch = text[i++];
        if (ch == '.') {
            std::size_t l = w - lenPos - 1;
            if (l == 0) return WireError::kBadText;  // empty label
            out.bytes[lenPos] = static_cast<std::uint8_t>(l);
            lenPos = w++;
            continue;
        }
        auto b = static_cast<std::uint8_t>(ch);
        // An escaped byte skips the dot test above, so a\.b is a single label.
        if (ch == '\\') {
            if (i >= text.size()) return WireError::kBadText;
            char n = text[i];
            if (n >= '0' && n <= '9') {
                if (i + 3 > text.size()) return WireError::kBadText;
                int v = 0;
                for (int k = 0; k < 3; ++k) {
                    char d = text[i + k];
                    if (d < '0' || d > '9') return WireError::kBadText;
                    v = v * 10 + (d - '0');
                }
                if (v > 255) return WireError::kBadText;
                b = static_cast<std::uint8_t>(v);
                i += 3;
            } else {
                b = static_cast<std::uint8_t>(n);
                i += 1;
            }
        }
        // Keep room for the root label after this byte.
        if (w - lenPos - 1 >= kMaxLabel || w >= kMaxNameWire - 1) return WireError::kNameTooLong;
        out.bytes[w++] = b;
    }
    // Closes a last label that has no dot after it. After a trailing dot l is 0 and lenPos already
    // marks the root's place.
    if (std::size_t l = w - lenPos - 1; l > 0) {
        out.bytes[lenPos] = static_cast<std::uint8_t>(l);
        lenPos = w;
    }
    if (lenPos >= kMaxNameWire) return WireError::kNameTooLong;
    out.bytes[lenPos] = 0;
    out.len = static_cast<std::uint8_t>(lenPos + 1);
    return WireError::kOk;
}

namespace {

// Picks the bytes printed as a backslash plus the byte itself. Space has to be listed, because it
// lies below 0x21 and would otherwise come out as \032.
bool isSpecial(std::uint8_t b) {
    switch (b) {
        case '.': case ' ': case '\'': case '@': case ';': case '(': case ')': case '"': case '\\':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Writes no terminating zero; callers use the returned length. An empty name prints like the root:
// a dot, or nothing without trailingDot.
std::size_t nameToText(const Name& n, char* buf, TextOptions opts) {
    std::size_t w = 0;
    if (n.len <= 1) {
        if (opts.trailingDot) buf[w++] = '.';
        return w;
    }
    for (std::size_t i = 0; i < n.len && n.bytes[i] != 0;) {
        std::size_t l = n.bytes[i];
        for (std::size_t k = 1; k <= l; ++k) {
            std::uint8_t b = n.bytes[i + k];
            if (opts.lower) b = lowerByte(b);
            if (isSpecial(b)) {
                buf[w++] = '\\';
                buf[w++] = static_cast<char>(b);
            } else if (b < 0x21 || b > 0x7E) {
                buf[w++] = '\\';
                buf[w++] = static_cast<char>('0' + b / 100);
                buf[w++] = static_cast<char>('0' + (b / 10) % 10);
                buf[w++] = static_cast<char>('0' + b % 10);
            } else {
                buf[w++] = static_cast<char>(b);
            }
        }
        i += l + 1;
        if (i < n.len && n.bytes[i] != 0) buf[w++] = '.';
    }
    if (opts.trailingDot) buf[w++] = '.';
    return w;
}

std::string nameToString(const Name& n) {
    char buf[kMaxNameText];
    return std::string(buf, nameToText(n, buf));
}

std::string workingName(const Name& n) {
    char buf[kMaxNameText];
    return std::string(buf, nameToText(n, buf, {.lower = true, .trailingDot = false}));
}

bool equalFold(const Name& a, const Name& b) {
    if (a.len != b.len) return false;
    // Replies usually spell the question exactly as it was asked.
    if (std::memcmp(a.bytes.data(), b.bytes.data(), a.len) == 0) return true;
    // Folding the length bytes too does no harm: they are at most 63, below 'A' at 65, so
    // lowerByte leaves them alone.
    for (std::size_t i = 0; i < a.len; ++i)
        if (lowerByte(a.bytes[i]) != lowerByte(b.bytes[i])) return false;
    return true;
}

void lowerName(Name& n) {
    for (std::size_t i = 0; i < n.len && n.bytes[i] != 0;) {
        std::size_t l = n.bytes[i];
        for (std::size_t k = 1; k <= l; ++k) n.bytes[i + k] = lowerByte(n.bytes[i + k]);
        i += l + 1;
    }
}

}  // namespace wardlet::dns::wire
