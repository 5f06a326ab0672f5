#include "api/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/dashboard.hpp"
#include "net/answer_slot.hpp"

namespace wardlet::api {
namespace {

using ::testing::HasSubstr;

net::Response serve(const Server& s, std::string method, std::string path) {
    net::Request req;
    req.method = std::move(method);
    req.path = std::move(path);
    auto slot = std::make_shared<net::AnswerSlot>();
    net::Responder responder(slot);
    s.Serve(req, responder);
    auto answer = slot->Take();
    return answer ? answer->head : net::Response{.status = -1};
}

TEST(APIServer, RouteTable) {
    bool ready = false;
    Server s({.UI = DashboardFiles(), .Ready = [&] { return ready; }, .StoreAnswers = [] { return true; }});
    struct Row {
        const char* name;
        const char* method;
        const char* path;
        bool ready;
        int status;
        const char* body;  // a part of it
    };
    const Row rows[] = {
        {"alive while not ready", "GET", "/healthz", false, 200, R"("ok":true)"},
        {"not ready", "GET", "/readyz", false, 503, R"("reason":"not ready")"},
        {"ready", "GET", "/readyz", true, 200, R"("ok":true)"},
        {"an API route not built", "GET", "/api/summary", true, 404, "not found\n"},
        {"the API root", "POST", "/api", true, 404, "not found\n"},
        {"an escaped API path is still the API", "GET", "/%61pi/summary", true, 404, "not found\n"},
        {"an encoded slash", "GET", "/api%2Fsummary", true, 400, "invalid request path\n"},
        {"a broken escape", "GET", "/x%zz", true, 400, "invalid request path\n"},
        {"the dashboard", "GET", "/", true, 200, "Wardlet"},
        {"a deep link of the dashboard", "GET", "/clients/abc", true, 200, "Wardlet"},
    };
    for (const auto& r : rows) {
        ready = r.ready;
        auto got = serve(s, r.method, r.path);
        EXPECT_EQ(got.status, r.status) << r.name;
        EXPECT_THAT(got.body, HasSubstr(r.body)) << r.name;
    }
}

TEST(APIServer, HeadOfAFileKeepsItsBodyForTheServerToMeasure) {
    Server s({.UI = DashboardFiles()});
    auto get = serve(s, "GET", "/");
    auto head = serve(s, "HEAD", "/");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, get.body);
    EXPECT_FALSE(head.headers.Has("Content-Length")) << "the server sets the length";
    EXPECT_EQ(head.headers.Get("Content-Type"), get.headers.Get("Content-Type"));
}

}  // namespace
}  // namespace wardlet::api
