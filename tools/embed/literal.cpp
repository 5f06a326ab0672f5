#include "literal.hpp"

#include <string>

namespace wardlet::embed {
namespace {

// How a byte is written inside a string literal.
std::string spelling(unsigned char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '?':
            return "\\?";  // never the start of a trigraph
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        default:
            break;
    }
    if (c >= 0x20 && c < 0x7f) return std::string(1, static_cast<char>(c));
    // Always three octal digits, so a following digit never joins the escape.
    return {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
            static_cast<char>('0' + (c & 7))};
}

}  // namespace

void writeStringLiteral(std::ostream& out, std::string_view bytes, std::string_view indent) {
    constexpr std::size_t kWidth = 100;
    std::size_t width = 0;
    out << '"';
    for (char byte : bytes) {
        if (width >= kWidth) {
            out << "\"\n" << indent << '"';
            width = 0;
        }
        std::string s = spelling(static_cast<unsigned char>(byte));
        out << s;
        // Text stays readable in the generated source: a line per line.
        width = byte == '\n' ? kWidth : width + s.size();
    }
    out << '"';
}

}  // namespace wardlet::embed
