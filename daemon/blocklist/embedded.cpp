/*
 * Gives access to the data built into the daemon and turns a gzip stream into a DomainSet. The
 * stream is inflated into a fixed buffer, and each piece goes straight to the list parser, so the
 * whole text is never held at once.
 */
#include "blocklist/embedded.hpp"

#include <zlib.h>

#include <array>
#include <memory>

#include "blocklist/parse.hpp"

namespace wardlet::blocklist {

namespace embedded {
extern const unsigned char kDefaultListGz[];
extern const std::size_t kDefaultListGzSize;
extern const unsigned char kCatalogJson[];
extern const std::size_t kCatalogJsonSize;
}  // namespace embedded

std::span<const unsigned char> embeddedDefaultList() {
    return {embedded::kDefaultListGz, embedded::kDefaultListGzSize};
}

std::string_view embeddedCatalogJson() {
    return {reinterpret_cast<const char*>(embedded::kCatalogJson), embedded::kCatalogJsonSize};
}

Result<DomainSet> parseGzip(std::span<const unsigned char> data) {
    // The fixed part of a gzip header: magic, method 8 (deflate), flags, time,
    // extra flags, system.
    if (data.size() < 10) return fail("unexpected EOF");
    if (data[0] != 0x1f || data[1] != 0x8b || data[2] != 8) return fail("gzip: invalid header");

    z_stream zs{};
    // 15 is zlib's largest window, and adding 16 makes it expect a gzip wrapper instead of a zlib
    // one.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return fail("gzip: cannot start decompressor");
    // Closed on every way out.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());

    ListParser parser;
    std::array<char, 64 * 1024> out;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        int rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t got = out.size() - zs.avail_out;
        // The output is fed before rc is looked at, because the call that reports the end or an
        // error may also have produced bytes. A false Feed means the parser takes no more.
        if (got > 0 && !parser.Feed(std::string_view(out.data(), got))) break;
        if (rc != Z_OK) break;  // end of stream, damage or truncation
    }
    return parser.Finish();
}

Result<DomainSet> ParseEmbeddedDefaultList() {
    auto data = embeddedDefaultList();
    if (data.empty()) return fail("embedded default blocklist is empty");
    auto set = parseGzip(data);
    if (!set) return fail(Error::wrap("decompress embedded default blocklist", set.error()));
    // parseGzip also succeeds for a stream damaged early on, so an empty set has to be caught
    // here.
    if (set->empty()) return fail("no domains found in embedded default blocklist");
    return set;
}

}  // namespace wardlet::blocklist
