/*
 * Checks ServeFile against the fixture site, mostly through tables whose rows each build one
 * request and name the reply expected of it. The tests share helpers: one reads a header and fails
 * on a duplicate, another checks a 200 answer against the file it should carry. Expected bytes,
 * types and tags come from the fixture tree itself, so new contents of a fixture file need no
 * change here as long as its path and its forms stay. The last test builds a tiny tree of its own,
 * because the fixture has an index page and the case needs a tree without one.
 */
#include "api/serve_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/testing/fixture_site.hpp"

namespace wardlet::api {
namespace {

using testing::FixtureSite;

// 31536000 seconds are 365 days of 86400. The route table passes data() on as a C string, which
// works only because the view covers a whole literal and so ends at its terminating zero.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

// The header's value; a header sent twice fails the test.
std::optional<std::string> header(const FileReply& reply, std::string_view name) {
    std::optional<std::string> found;
    for (const Header& h : reply.headers) {
        // The comparison is case-sensitive, so a header spelled differently counts as absent here
        // although HTTP would accept it.
        if (h.name != name) continue;
        // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns one.
        EXPECT_FALSE(found.has_value()) << "header " << name << " sent twice";
        found = h.value;
    }
    return found;
}

// Looks a fixture file up by its exact path. A missing one fails the test but still yields the
// first file, since a reference cannot be null, and the remaining rows get their run. The tree
// must hold at least one file for that.
const base::EmbeddedFile& fixture(std::string_view path) {
    const base::EmbeddedFile* f = FixtureSite().Find(path);
    EXPECT_NE(f, nullptr) << path;
    return f ? *f : FixtureSite().files().front();
}

// A 200 answer carrying file, in its gzip form or not, with every header that
// goes with it.
void expectServes(const FileReply& reply, const base::EmbeddedFile& file, bool gzip,
                  bool head = false) {
    EXPECT_EQ(reply.status, 200);
    // The length and body checks use the bytes of the chosen form, and the tag check makes the
    // same choice, so a reply mixing the two forms fails.
    std::string_view bytes = gzip ? file.gzip : file.bytes;
    // For HEAD the body must be empty while Content-Length below still counts the bytes a GET
    // would send.
    EXPECT_EQ(reply.body, head ? std::string_view() : bytes);
    EXPECT_EQ(header(reply, "Content-Type"), std::string(file.contentType));
    EXPECT_EQ(header(reply, "Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(header(reply, "ETag"), std::string(gzip ? file.gzipEtag : file.etag));
    // Comparing with nullopt demands that the header is absent; an empty value would fail.
    EXPECT_EQ(header(reply, "Content-Encoding"),
              gzip ? std::optional<std::string>("gzip") : std::nullopt);
    // Vary depends on whether the file has a gzip form, not on the form sent: a plain reply needs
    // it too, or a shared cache could hand one client's form to another.
    EXPECT_EQ(header(reply, "Vary"),
              file.gzip.empty() ? std::nullopt : std::optional<std::string>("Accept-Encoding"));
    EXPECT_EQ(header(reply, "Content-Security-Policy"), "frame-ancestors 'self'");
}

struct RouteCase {
    const char* name;
    const char* method;
    const char* path;
    int status;
    // Null for a redirect or a 404, which skips the file checks; a row that sets it must set cache
    // as well, since the two are compared together.
    const char* served;  // the fixture file answered (status 200)
    const char* cache;   // its Cache-Control
    const char* location = "";
};

TEST(ServeFile, RouteTable) {
    // Two kinds of rows need care. An unknown name under "/assets/" must get the index page with
    // "no-cache", or the page would stick for a year at an asset's address. Unclean paths are
    // resolved first: "//assets/./x/../app-1234.js" loses its empty and "." parts, ".." cancels
    // "x", and "/assets/app-1234.js" remains; a ".." at the root is dropped.
    const RouteCase cases[] = {
        {"root", "GET", "/", 200, "/index.html", "no-cache"},
        {"empty path", "GET", "", 200, "/index.html", "no-cache"},
        {"deep link", "GET", "/clients/abc/details", 200, "/index.html", "no-cache"},
        {"unknown api path", "DELETE", "/api/summary", 200, "/index.html", "no-cache"},
        {"unknown asset", "GET", "/assets/app-9999.js", 200, "/index.html", "no-cache"},
        {"hidden file left out", "GET", "/.secret", 200, "/index.html", "no-cache"},
        {"no index below assets", "GET", "/assets/index.html", 200, "/index.html", "no-cache"},
        {"asset", "GET", "/assets/app-1234.js", 200, "/assets/app-1234.js", kImmutable.data()},
        {"asset by POST", "POST", "/assets/app-1234.js", 200, "/assets/app-1234.js",
         kImmutable.data()},
        {"empty asset", "GET", "/assets/empty.txt", 200, "/assets/empty.txt", kImmutable.data()},
        {"unclean path", "GET", "//assets/./x/../app-1234.js", 200, "/assets/app-1234.js",
         kImmutable.data()},
        {"dot dot above root", "GET", "/../../assets/app-1234.js", 200, "/assets/app-1234.js",
         kImmutable.data()},
        {"file with trailing slash", "GET", "/assets/app-1234.js/", 200, "/assets/app-1234.js",
         kImmutable.data()},
        {"root level file", "GET", "/robots.txt", 200, "/robots.txt", "no-cache"},
        {"folder", "GET", "/docs", 200, "/docs/index.html", "no-cache"},
        {"folder with slash", "GET", "/docs/", 200, "/docs/index.html", "no-cache"},
        {"folder without index", "GET", "/assets/", 404, nullptr, nullptr},
        {"index page", "GET", "/index.html", 301, nullptr, nullptr, "/"},
        {"folder index page", "GET", "/docs/index.html", 301, nullptr, nullptr, "/docs/"},
        {"unclean index page", "GET", "/docs//./index.html", 301, nullptr, nullptr, "/docs/"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fields left out are empty views, so no row accepts gzip or sends a tag, and the
        // plain form is expected throughout.
        FileReply reply = ServeFile(FixtureSite(), {.method = c.method, .path = c.path});
        EXPECT_EQ(reply.status, c.status);
        if (c.served) {
            expectServes(reply, fixture(c.served), false);
            EXPECT_EQ(header(reply, "Cache-Control"), c.cache);
        }
        if (c.status == 301) {
            EXPECT_EQ(header(reply, "Location"), c.location);
            EXPECT_EQ(reply.body, "");
        }
        if (c.status == 404) {
            EXPECT_EQ(reply.body, "404 page not found\n");
            EXPECT_EQ(header(reply, "Content-Type"), "text/plain; charset=utf-8");
        }
    }
}

struct EncodingCase {
    const char* name;
    const char* acceptEncoding;
    bool gzip;
};

// The weight decides by its value, not its spelling: "0" and "0.000" refuse, "0.001" accepts, and
// an unreadable one refuses. An entry naming gzip outranks "*" even when it comes later, so "*,
// gzip;q=0" gets the plain form.
TEST(ServeFile, EncodingTable) {
    const EncodingCase cases[] = {
        {"no header", "", false},
        {"gzip", "gzip", true},
        {"browser", "gzip, deflate, br, zstd", true},
        {"refused by zero weight", "gzip;q=0, deflate", false},
        {"zero with decimals", "gzip;q=0.000", false},
        {"lowest weight", "gzip;q=0.001", true},
        {"full weight with decimals", "gzip;q=1.000", true},
        {"garbled weight", "gzip;q=high", false},
        {"case and blanks", " GZIP ; Q=0.5 ", true},
        {"old name", "x-gzip", true},
        {"any coding", "*", true},
        {"any but gzip", "*, gzip;q=0", false},
        {"any refused", "*;q=0", false},
        {"other codings only", "br, deflate", false},
        {"identity only", "identity", false},
        {"longer name", "gzipx", false},
    };
    // The file must have a gzip form, or the rows that expect one could not pass.
    const base::EmbeddedFile& js = fixture("/assets/app-1234.js");
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        FileReply reply = ServeFile(
            FixtureSite(), {.method = "GET", .path = js.path, .acceptEncoding = c.acceptEncoding});
        expectServes(reply, js, c.gzip);
    }
}

// The request accepts gzip but the file has no such form, so the plain bytes must come with the
// plain tag and no Content-Encoding.
TEST(ServeFile, IncompressibleFileIsServedAsItIs) {
    const base::EmbeddedFile& png = fixture("/assets/logo.png");
    FileReply reply =
        ServeFile(FixtureSite(), {.method = "GET", .path = png.path, .acceptEncoding = "gzip"});
    expectServes(reply, png, false);  // no Vary either: there is one form only
}

struct ConditionalCase {
    const char* name;
    const char* method;
    const char* path;
    const char* acceptEncoding;
    const char* ifNoneMatch;  // {tag}: the identity tag, {gz}: the gzip form's tag
    int status;
};

// Puts the file's real tags in place of the marks, since the table is written before they are
// known. The tags bring their own quotes, so "W/{tag}" becomes a complete weak tag. The search
// restarts at the front after each replacement and ends only because no tag contains its own mark.
std::string expand(std::string text, const base::EmbeddedFile& file) {
    for (auto [mark, tag] :
         {std::pair{std::string_view("{tag}"), file.etag}, {"{gz}", file.gzipEtag}}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, mark.size(), tag);
        }
    }
    return text;
}

TEST(ServeFile, ConditionalTable) {
    const char* js = "/assets/app-1234.js";
    // A tag matches only for the form this request would get: the plain tag gives 304 without gzip
    // but 200 once gzip is accepted, as the client then holds other bytes.
    const ConditionalCase cases[] = {
        {"same tag", "GET", js, "", "{tag}", 304},
        {"weak form", "GET", js, "", "W/{tag}", 304},
        {"in a list", "GET", js, "", "\"a\", W/\"b\",  {tag}", 304},
        {"list without blanks", "GET", js, "", "\"a\",{tag}", 304},
        {"comma inside a tag", "GET", js, "", "\"a,b\", {tag}", 304},
        {"any", "GET", js, "", "*", 304},
        {"HEAD", "HEAD", js, "", "{tag}", 304},
        {"gzip form's tag", "GET", js, "gzip", "{gz}", 304},
        {"identity tag while gzip is sent", "GET", js, "gzip", "{tag}", 200},
        {"gzip tag while identity is sent", "GET", js, "", "{gz}", 200},
        {"empty", "GET", js, "", "", 200},
        {"other tag", "GET", js, "", "\"0123\"", 200},
        {"unquoted", "GET", js, "", "0123", 200},
        {"unterminated", "GET", js, "", "\"0123", 200},
        {"POST is not conditional", "POST", js, "", "{tag}", 200},
        {"page address", "GET", "/clients/abc", "", "{tag}", 304},
    };
    for (const ConditionalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Outside "/assets/" this table asks only for a page address, which is answered with the
        // index page, so its tag is the one to match.
        const base::EmbeddedFile& file =
            fixture(std::string_view(c.path).starts_with("/assets/") ? c.path : "/index.html");
        std::string ifNoneMatch = expand(c.ifNoneMatch, file);
        bool gzip = std::string_view(c.acceptEncoding) == "gzip";
        FileReply reply = ServeFile(FixtureSite(), {.method = c.method,
                                                    .path = c.path,
                                                    .acceptEncoding = c.acceptEncoding,
                                                    .ifNoneMatch = ifNoneMatch});
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            expectServes(reply, file, gzip);
            continue;
        }
        // A 304 repeats the validators and the caching rules, nothing of the body.
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(header(reply, "ETag"), std::string(gzip ? file.gzipEtag : file.etag));
        EXPECT_TRUE(header(reply, "Cache-Control").has_value());
        // Expected for the page address too, so the fixture's index page must have a gzip form.
        EXPECT_EQ(header(reply, "Vary"), "Accept-Encoding");
        EXPECT_EQ(header(reply, "Content-Security-Policy"), "frame-ancestors 'self'");
        EXPECT_FALSE(header(reply, "Content-Type").has_value());
        EXPECT_FALSE(header(reply, "Content-Length").has_value());
        EXPECT_FALSE(header(reply, "Content-Encoding").has_value());
    }
}

TEST(ServeFile, RedirectKeepsTheQuery) {
    FileReply reply = ServeFile(
        FixtureSite(), {.method = "GET", .path = "/index.html", .query = "embedTheme=neon"});
    EXPECT_EQ(reply.status, 301);
    // The query arrives without its "?" and the redirect adds it; with an empty query the route
    // table expects a bare "/".
    EXPECT_EQ(header(reply, "Location"), "/?embedTheme=neon");
}

TEST(ServeFile, HeadSendsHeadersOnly) {
    const base::EmbeddedFile& js = fixture("/assets/app-1234.js");
    expectServes(
        ServeFile(FixtureSite(), {.method = "HEAD", .path = js.path, .acceptEncoding = "gzip"}), js,
        true, true);
    expectServes(ServeFile(FixtureSite(), {.method = "HEAD", .path = "/some/page"}),
                 fixture("/index.html"), false, true);
    FileReply missing = ServeFile(FixtureSite(), {.method = "HEAD", .path = "/assets/"});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    // The length of "404 page not found" and its newline, 18 + 1 bytes, kept although the body is
    // dropped.
    EXPECT_EQ(header(missing, "Content-Length"), "19");
}

TEST(ServeFile, TreeWithoutIndexPageAnswers404) {
    using namespace std::string_view_literals;
    static constexpr base::EmbeddedFile kFiles[] = {
        {"/assets/app.js"sv, "text/javascript; charset=utf-8"sv, "x"sv, ""sv, "\"t\""sv, ""sv},
    };
    const base::FileTree tree{kFiles};
    EXPECT_EQ(ServeFile(tree, {.method = "GET", .path = "/"}).status, 404);
    // An unknown path normally falls back to the index page; without one it must end in 404, while
    // the existing file below is still served.
    EXPECT_EQ(ServeFile(tree, {.method = "GET", .path = "/overview"}).status, 404);
    EXPECT_EQ(ServeFile(tree, {.method = "GET", .path = "/assets/app.js"}).status, 200);
}

}  // namespace
}  // namespace wardlet::api
