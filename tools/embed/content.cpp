/*
 * Compresses bytes in memory, hashes them into a quoted tag and maps a file name to a media type.
 * The three functions share no state and need no call order. For a folder, main.cpp runs each file
 * through all three and keeps the gzip form only when it is smaller.
 */
#include "content.hpp"

#include <openssl/sha.h>
#include <zlib.h>

#include <array>
#include <cctype>

namespace wardlet::embed {

std::optional<std::string> gzip(std::string_view bytes) {
    z_stream zs{};
    // 15 window bits plus 16 selects the gzip wrapper, whose header zlib
    // writes without a name and with time 0.
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound covers the worst case, so the single Z_FINISH call below can take all the input
    // without an output loop.
    std::string out(deflateBound(&zs, bytes.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    // Runs before rc is checked, so the zlib state is freed on failure too.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

std::string entityTag(std::string_view bytes, std::string_view suffix) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag = "\"";
    for (std::size_t i = 0; i < 16; ++i) {
        // High nibble first: 0xa3 adds "a", then "3".
        tag += kHex[digest[i] >> 4];
        tag += kHex[digest[i] & 15];
    }
    // Goes inside the quotes, so "-gz" gives the compressed form its own tag from the same digest.
    tag += suffix;
    tag += '"';
    return tag;
}

std::string_view contentType(std::string_view name) {
    struct Kind {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Kind kKinds[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"json", "application/json"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain; charset=utf-8"},
        {"map", "application/json"},
    };
    auto dot = name.rfind('.');
    auto slash = name.rfind('/');
    // In "/v1.2/readme" the last dot (3) precedes the last slash (5), so it belongs to a folder.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext;
    for (char c : name.substr(dot + 1))
        ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Kind& k : kKinds) {
        if (k.extension == ext) return k.type;
    }
    return "application/octet-stream";
}

}  // namespace wardlet::embed
