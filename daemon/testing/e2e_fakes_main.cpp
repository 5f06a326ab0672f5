// wardlet-e2e-fakes: the peers of a daemon under a browser suite or a
// benchmark, in one process: a list server (with a category catalog whose
// feeds it serves itself), an AI provider and an upstream resolver, all on
// loopback. Prints their addresses as one JSON line, then
// runs until its standard input closes (its parent went away).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "blocklist/embedded.hpp"
#include "testing/fake_ai_provider.hpp"
#include "testing/fake_download_server.hpp"
#include "testing/fake_upstream.hpp"

namespace {

using namespace wardlet;

// One reply that reads as a domain explanation and as a digest alike, so
// both AI features answer.
constexpr const char* kAIReply = R"({
  "summary": "A content delivery host used by many sites.",
  "vendor": "Example Networks",
  "category": "CDN",
  "risk_level": "safe",
  "breakage_risk": "high",
  "breakage_note": "Pages that load assets from it break.",
  "recommended_action": "allow",
  "confidence": 91,
  "headline": "The network looks healthy.",
  "risk_posture": "low",
  "highlights": ["Most traffic goes to known hosts."],
  "recommendations": [{"title": "Review trackers", "description": "A few trackers are busy.", "action": "review", "target": "tracker.example.net"}]
})";

// The built-in catalog with every feed moved onto the list server, each
// serving two names of its category.
Status routeCatalog(testing::FakeDownloadServer& lists) {
    auto doc = base::parseJson(blocklist::embeddedCatalogJson());
    if (!doc) return fail(doc.error());
    for (auto& category : *doc) {
        const std::string id = category["id"];
        int n = 0;
        for (auto& feed : category["feeds"]) {
            const std::string path = "/feeds/" + id + "-" + std::to_string(n++) + ".txt";
            feed = {{"url", lists.url(path)}};
            lists.route(path, {.body = id + "-a.example.net\n" + id + "-b.example.net\n"});
        }
    }
    lists.route("/catalog.json", {.body = base::dumpJson(*doc)});
    return {};
}

}  // namespace

int main() {
    testing::FakeDownloadServer lists;
    lists.route(
        "/ads.txt",
        {.body =
             "0.0.0.0 ads.example.net\n0.0.0.0 pixel.example.net\n0.0.0.0 banner.example.net\n"});
    lists.route("/trackers.txt", {.body = "tracker.example.net\nmetrics.example.net\n"});
    lists.route("/seasonal.txt", {.body = "sale.example.net\n"});
    lists.route("/extra.txt", {.body = "extra1.example.net\nextra2.example.net\n"});
    if (auto st = routeCatalog(lists); !st) {
        std::fprintf(stderr, "wardlet-e2e-fakes: built-in catalog: %s\n",
                     st.error().message().c_str());
        return 1;
    }

    testing::FakeAIProvider ai;
    ai.ReplyText(kAIReply);

    // Names under example.org and example.com resolve; anything else is
    // refused, so nothing the daemon looks up by itself leaves this machine.
    testing::FakeUpstream upstream;
    upstream.SetScript([](const testing::Ask& a) {
        if (a.qname.ends_with("example.org") || a.qname.ends_with("example.com"))
            return std::vector<testing::Send>{{testing::makeReply(a)}};
        return std::vector<testing::Send>{{testing::makeReply(a, {.rcode = 5, .a = {}})}};
    });

    base::OrderedJson out = {{"lists", lists.url("")},
                             {"catalog", lists.url("/catalog.json")},
                             {"ai", ai.URL()},
                             {"upstream", upstream.Address()}};
    std::printf("%s\n", base::dumpJson(out).c_str());
    std::fflush(stdout);
    char buf[256];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return 0;
}
