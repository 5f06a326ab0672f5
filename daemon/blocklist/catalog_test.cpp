/*
 * Exercises catalog validation, indexing, JSON parsing, the built-in document and remote loading.
 * The cat and feed helpers build structs directly, so validation and indexing can be tested
 * without going through JSON. The remote tests call LoadRemoteCatalog with a null client against a
 * FakeDownloadServer, so they cover its fallback client as well.
 */
#include "blocklist/catalog.hpp"

#include <gtest/gtest.h>

#include "testing/fake_download_server.hpp"

namespace wardlet::blocklist {
namespace {

// The default name is not blank, so a case that leaves it out can fail only for the rule it is
// about.
CategoryDef cat(std::string id, std::vector<CategoryFeed> feeds, std::string name = "Name") {
    CategoryDef d;
    d.ID = std::move(id);
    d.Name = std::move(name);
    d.Feeds = std::move(feeds);
    return d;
}

CategoryFeed feed(std::string url, std::vector<std::string> mirrors = {}) {
    return CategoryFeed{std::move(url), std::move(mirrors)};
}

struct ValidationCase {
    const char* name;
    std::vector<CategoryDef> catalog;
    std::string error;  // empty: valid
};

TEST(Catalog, Validation) {
    const std::string ok = "https://dl.example/lists/a.txt";
    // Each failing entry breaks a single rule, because ValidateCatalog stops at the first one
    // broken and only that message is compared.
    const std::vector<ValidationCase> cases = {
        {"empty", {}, "catalog is empty"},
        {"capital id", {cat("Malware", {feed(ok)})}, "invalid category id \"Malware\""},
        {"empty id", {cat("", {feed(ok)})}, "invalid category id \"\""},
        {"duplicate", {cat("x", {feed(ok)}), cat("x", {feed(ok)})}, "duplicate category id \"x\""},
        {"blank name", {cat("x", {feed(ok)}, "   ")}, "category \"x\" missing name"},
        {"no feeds", {cat("x", {})}, "category \"x\" has no feeds"},
        {"ftp feed", {cat("x", {feed("ftp://dl.example/a.txt")})},
         "category \"x\" feed: invalid URL \"ftp://dl.example/a.txt\""},
        {"empty host", {cat("x", {feed("https:///a.txt")})},
         "category \"x\" feed: invalid URL \"https:///a.txt\""},
        {"bad mirror", {cat("x", {feed(ok, {"gopher://m.example/a"})})},
         "category \"x\" mirror: invalid URL \"gopher://m.example/a\""},
        {"spaces around a feed", {cat("x", {feed("  " + ok + " ")})}, ""},
        {"ids with dash and underscore", {cat("a-b_c9", {feed(ok)})}, ""},
    };
    for (const auto& c : cases) {
        auto st = ValidateCatalog(c.catalog);
        if (c.error.empty()) {
            EXPECT_TRUE(st) << c.name << ": " << st.error().message();
        } else {
            // Ends the whole test on a miss, as the next line reads an error that a passing status
            // does not have.
            ASSERT_FALSE(st) << c.name;
            EXPECT_EQ(st.error().message(), c.error) << c.name;
        }
    }
}

TEST(Catalog, IndexAndTrim) {
    auto c = NewCatalog({cat("a", {feed(" https://x.example/1.txt ", {" https://m.example/1.txt"}),
                                   feed("")}),
                         cat("b", {feed("https://x.example/2.txt")})});
    // An empty feed URL fails validation; build without it.
    ASSERT_FALSE(c);
    c = NewCatalog({cat("a", {feed(" https://x.example/1.txt ", {" https://m.example/1.txt"})}),
                    cat("b", {feed("https://x.example/2.txt")})});
    ASSERT_TRUE(c) << c.error().message();
    ASSERT_NE(c->Get("a"), nullptr);
    EXPECT_EQ(c->Get("zzz"), nullptr);
    // Shows that the stored URL lost its blanks; the mirror lookup below has to use the trimmed
    // text too.
    EXPECT_EQ(c->Get("a")->FeedURLs(), std::vector<std::string>{"https://x.example/1.txt"});
    EXPECT_EQ(c->Mirrors("https://x.example/1.txt"),
              std::vector<std::string>{"https://m.example/1.txt"});
    EXPECT_TRUE(c->Mirrors("https://x.example/2.txt").empty());
}

TEST(Catalog, FeedURLsSkipEmpty) {
    // Built without NewCatalog, which would refuse the empty URL that FeedURLs has to skip.
    CategoryDef d = cat("a", {feed("https://x.example/1"), feed(""), feed("https://x.example/2")});
    EXPECT_EQ(d.FeedURLs(), (std::vector<std::string>{"https://x.example/1", "https://x.example/2"}));
}

TEST(Catalog, LaterMirrorsWin) {
    // Ids must be unique but feed URLs need not be: both categories index the same URL, and the
    // second overwrites the mirrors of the first.
    auto c = NewCatalog({cat("a", {feed("https://x.example/1", {"https://m1.example/1"})}),
                         cat("b", {feed("https://x.example/1", {"https://m2.example/1"})})});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Mirrors("https://x.example/1"), std::vector<std::string>{"https://m2.example/1"});
}

TEST(Catalog, Document) {
    // The unknown keys extra and more sit at category and feed level, and neither makes parsing
    // fail.
    auto defs = parseCatalogDocument(
        R"([{"id":"a","name":"A","extra":1,"feeds":[{"url":"https://x.example/1","mirrors":["https://m.example/1"],"more":true}]}])");
    ASSERT_TRUE(defs) << defs.error().message();
    ASSERT_EQ(defs->size(), 1u);
    EXPECT_EQ((*defs)[0].Feeds[0].Mirrors.size(), 1u);
    // Missing feeds parse as an empty list; only validation turns that into an error.
    auto noFeeds = parseCatalogDocument(R"([{"id":"a","name":"A"}])");
    ASSERT_TRUE(noFeeds);
    EXPECT_EQ(ValidateCatalog(*noFeeds).error().message(), "category \"a\" has no feeds");
    EXPECT_FALSE(parseCatalogDocument(R"({"id":"a"})"));
    // A number where text belongs fails in readText instead of being converted.
    EXPECT_FALSE(parseCatalogDocument(R"([{"id":5}])"));
}

TEST(Catalog, BuiltIn) {
    Catalog c = DefaultCatalog();
    // The order counts as well as the set: each id is compared by position, after a size check
    // that keeps the index in range.
    const std::vector<std::string> ids = {"malware", "doh_bypass", "crypto",   "adult",
                                          "gambling", "piracy",    "drugs",    "dating",
                                          "fakenews", "social",    "gaming",   "streaming"};
    ASSERT_EQ(c.Categories().size(), ids.size());
    std::size_t feeds = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(c.Categories()[i].ID, ids[i]);
        for (const auto& f : c.Categories()[i].Feeds) {
            ++feeds;
            EXPECT_TRUE(f.Mirrors.empty());
            EXPECT_TRUE(f.URL.starts_with("https://dl.wardlet.dev/lists/categories/")) << f.URL;
        }
    }
    // Validation gives each of the 12 categories at least one feed, so 13 feeds mean that exactly
    // one category has two.
    EXPECT_EQ(feeds, 13u);
    EXPECT_EQ(c.Get("malware")->Name, "Malware, Phishing & Scams");
}

TEST(Catalog, Remote) {
    testing::FakeDownloadServer server;
    server.route("/catalog.json",
                 {.body = R"([{"id":"a","name":"A","feeds":[{"url":"https://x.example/1"}]}])"});
    server.route("/bad.json", {.body = R"({"not":"an array"})"});
    server.route("/invalid.json", {.body = R"([{"id":"A","name":"A","feeds":[{"url":"https://x.example/1"}]}])"});

    auto c = LoadRemoteCatalog({}, nullptr, "  " + server.url("/catalog.json") + " ");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->Categories().size(), 1u);

    // No route is set for this path, and the server answers 404.
    auto missing = LoadRemoteCatalog({}, nullptr, server.url("/missing.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "catalog HTTP 404");

    auto bad = LoadRemoteCatalog({}, nullptr, server.url("/bad.json"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("parse catalog: ")) << bad.error().message();

    // Well-formed JSON with a capital id passes the parser and fails in NewCatalog, so the message
    // has no parse prefix.
    auto invalid = LoadRemoteCatalog({}, nullptr, server.url("/invalid.json"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "invalid category id \"A\"");

    auto badURL = LoadRemoteCatalog({}, nullptr, "ftp://x.example/catalog.json");
    ASSERT_FALSE(badURL);
    EXPECT_EQ(badURL.error().message(), "invalid catalog URL \"ftp://x.example/catalog.json\"");
}

TEST(Catalog, RemoteBodyCap) {
    testing::FakeDownloadServer server;
    // 3 MiB against a cap of 2 MiB: the transfer is cut short, yet the error comes from parsing
    // the kept part and not from the transfer.
    server.route("/huge.json", {.fillBytes = 3 * 1024 * 1024});
    auto c = LoadRemoteCatalog({}, nullptr, server.url("/huge.json"));
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().message().starts_with("parse catalog: ")) << c.error().message();
}

}  // namespace
}  // namespace wardlet::blocklist
