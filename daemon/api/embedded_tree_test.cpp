// The embedding tool's output, read back: every file of the fixture folder
// with its exact bytes, a gzip form that inflates to them, and tags that
// depend on the bytes alone.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "api/dashboard.hpp"
#include "api/serve_file.hpp"
#include "api/testing/fixture_site.hpp"

namespace wardlet::api {
namespace {

namespace fs = std::filesystem;
using testing::FixtureSite;

// Binary mode keeps line ends and other bytes as they are on disk, which the byte comparison and
// the tags depend on.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixture's files as the daemon should see them: names starting with a
// dot stay out.
std::map<std::string, std::string> filesOnDisk() {
    const fs::path root = WARDLET_API_FIXTURE;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // generic_string uses forward slashes on every platform, so with the leading "/" added the
        // keys have the same form as the embedded paths.
        std::string relative = entry.path().lexically_relative(root).generic_string();
        if (entry.is_regular_file() && !relative.starts_with('.'))
            files["/" + relative] = readAll(entry.path());
    }
    // The map's order is the byte order of the paths, which HoldsEveryFileOfTheFolder relies on
    // when it compares two lists.
    return files;
}

// Inflates in steps of up to 4096 bytes until zlib stops returning Z_OK: 10000 bytes come out as
// 4096, 4096 and 1808. Input that is cut short ends the loop with an error code instead of
// Z_STREAM_END, so the check after the loop fails and the test cannot hang.
std::string gunzip(std::string_view data) {
    z_stream zs{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead
    // of its own format.
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    // The guard frees zlib's state on each way out, including an exception from append.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    // next_in may be declared without const, hence the cast; inflate reads the input and does not
    // write to it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // avail_out is the space left unused, so the difference is what this step wrote.
        out.append(buf, sizeof buf - zs.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    // Two digits with a leading zero for each byte, 0x0a as "0a", so the result has 64 characters
    // and its first 32 stand for 16 whole bytes.
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    return hex;
}

TEST(EmbeddedTree, HoldsEveryFileOfTheFolder) {
    auto disk = filesOnDisk();
    ASSERT_TRUE(disk.contains("/index.html"));
    // Without a dot file in the folder, the comparison below would prove nothing about leaving
    // such files out.
    ASSERT_TRUE(fs::exists(fs::path(WARDLET_API_FIXTURE) / ".secret"));

    std::vector<std::string> embedded, expected;
    for (const auto& f : FixtureSite().files()) embedded.emplace_back(f.path);
    for (const auto& [path, bytes] : disk) expected.push_back(path);
    EXPECT_EQ(embedded, expected);  // the same names, in byte order
    for (const auto& f : FixtureSite().files())
        EXPECT_EQ(f.bytes, disk[std::string(f.path)]) << f.path;
}

TEST(EmbeddedTree, GzipFormInflatesToTheBytes) {
    // Counted so that the test cannot pass by skipping every file: the loop alone would accept a
    // tree with no gzip form at all.
    int compressed = 0;
    for (const auto& f : FixtureSite().files()) {
        if (f.gzip.empty()) {
            // A file has both a gzip form and a gzip tag or neither.
            EXPECT_TRUE(f.gzipEtag.empty()) << f.path;
            continue;
        }
        ++compressed;
        EXPECT_EQ(gunzip(f.gzip), f.bytes) << f.path;
        EXPECT_LT(f.gzip.size(), f.bytes.size()) << f.path;
        // No name and a zero time in the header: the same bytes every build.
        ASSERT_GE(f.gzip.size(), 10u);
        // Byte 3 holds the header's flags, where a stored file name would set a bit; bytes 4 to 7
        // hold the time. The length 4 is given because a literal of zero bytes would otherwise be
        // read as an empty string.
        EXPECT_EQ(f.gzip[3], '\0') << f.path;
        EXPECT_EQ(f.gzip.substr(4, 4), std::string_view("\0\0\0\0", 4)) << f.path;
    }
    EXPECT_GE(compressed, 4);
    // Compression that does not pay is left out.
    for (const char* path :
         {"/assets/logo.png", "/assets/font-1.woff2", "/assets/empty.txt", "/data.bin"}) {
        // Find returns a pointer, so the null check must stop the test before the next line
        // follows it.
        ASSERT_NE(FixtureSite().Find(path), nullptr) << path;
        EXPECT_TRUE(FixtureSite().Find(path)->gzip.empty()) << path;
    }
    ASSERT_NE(FixtureSite().Find("/assets/app-1234.js"), nullptr);
    EXPECT_FALSE(FixtureSite().Find("/assets/app-1234.js")->gzip.empty());
}

TEST(EmbeddedTree, TagsComeFromTheBytes) {
    // Pinned: a tag must not change between builds or machines.
    ASSERT_NE(FixtureSite().Find("/robots.txt"), nullptr);
    EXPECT_EQ(FixtureSite().Find("/robots.txt")->etag, "\"e5c4b84484ee4216e9373be99380320c\"");

    std::set<std::string_view> seen;
    for (const auto& f : FixtureSite().files()) {
        // The tag is the first half of the SHA-256 in quotes. The gzip form adds "-gz" inside the
        // quotes, since it is a different body and a cache must not take one for the other.
        std::string hex = sha256Hex(f.bytes).substr(0, 32);
        EXPECT_EQ(f.etag, "\"" + hex + "\"") << f.path;
        if (!f.gzip.empty()) {
            EXPECT_EQ(f.gzipEtag, "\"" + hex + "-gz\"") << f.path;
        }
        // Tags depend on the bytes alone, so two files with equal content would share one. The
        // fixture folder must therefore hold no duplicates, two empty files included.
        EXPECT_TRUE(seen.insert(f.etag).second) << "repeated tag " << f.etag;
    }
}

// Two rows go beyond the plain lookup: "/NOTES.TXT" shows that the extension's case does not
// matter, and "/assets/app-1234.js.map" that the last extension decides, not ".js".
TEST(EmbeddedTree, ContentTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/app-1234.js", "text/javascript; charset=utf-8"},
        {"/assets/style-5678.css", "text/css; charset=utf-8"},
        {"/assets/icon.svg", "image/svg+xml"},
        {"/assets/logo.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/manifest.json", "application/json"},
        {"/assets/font-1.woff2", "font/woff2"},
        {"/robots.txt", "text/plain; charset=utf-8"},
        {"/NOTES.TXT", "text/plain; charset=utf-8"},
        {"/assets/app-1234.js.map", "application/json"},
        {"/data.bin", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        const base::EmbeddedFile* f = FixtureSite().Find(path);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(f->contentType, type) << path;
    }
}

TEST(DashboardFiles, ServeAnIndexPage) {
    const base::EmbeddedFile* index = DashboardFiles().Find("/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_NE(index->bytes.find("<title>Wardlet</title>"), std::string_view::npos);
    // "/overview" is a page address, not a file: it must bring back the index page with 200, so
    // that opening or reloading such an address still loads the dashboard.
    FileReply reply = ServeFile(DashboardFiles(), {.method = "GET", .path = "/overview"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, index->bytes);
}

// The built page loads its script and style sheet from /assets/ (the
// placeholder names none): each one it names is embedded, compressed and
// cached for good.
TEST(DashboardFiles, EveryAssetTheIndexNamesIsServed) {
    const base::EmbeddedFile* index = DashboardFiles().Find("/index.html");
    ASSERT_NE(index, nullptr);
    std::string_view html = index->bytes;
    // Each match starts at the opening quote, and the next search starts one past it. With the
    // quote at 10 and "/assets/a.js" behind it, the closing quote is at 23 and the path has 23 -
    // 10 - 1 = 12 characters. A page that names no asset passes without a single round.
    for (std::size_t at = html.find("\"/assets/"); at != std::string_view::npos; at = html.find("\"/assets/", at + 1)) {
        const std::size_t end = html.find('"', at + 1);
        ASSERT_NE(end, std::string_view::npos);
        const std::string path(html.substr(at + 1, end - at - 1));
        SCOPED_TRACE(path);
        FileReply reply = ServeFile(DashboardFiles(), {.method = "GET", .path = path, .acceptEncoding = "gzip"});
        EXPECT_EQ(reply.status, 200);
        std::map<std::string, std::string, std::less<>> headers;
        // Collected in a map so that a header the reply lacks reads as an empty string and fails
        // its comparison below.
        for (const Header& h : reply.headers) headers[std::string(h.name)] = h.value;
        EXPECT_EQ(headers["Cache-Control"], "public, max-age=31536000, immutable");
        EXPECT_EQ(headers["Content-Encoding"], "gzip");
    }
}

}  // namespace
}  // namespace wardlet::api
