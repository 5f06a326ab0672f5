/*
 * Checks that the query log and the live stream limit a read to the same client and refuse the
 * same requests. Both use one setup of two clients and an address that nobody holds, so that a
 * record outside the scope would show up. The log is checked on single answers. The stream goes
 * through OpenStream, which plays the connection: it takes the answer from the slot, drains the
 * stream when woken and gathers the text for the checks.
 */
#include "api/query_scope.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/testing/api_fixture.hpp"
#include "net/answer_slot.hpp"
#include "net/responder.hpp"

namespace wardlet::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ApiFixture;
using testing::kAdminToken;
using Sent = ApiFixture::Sent;
using namespace std::chrono_literals;

// Both ids have the form that the parameter check accepts, so a refusal in a row comes from the
// caller's rights and not from the id.
constexpr const char* kPhone = "b0b0b0b0b0b0b0b0";
constexpr const char* kLaptop = "a1a1a1a1a1a1a1a1";

// The client of a query is an address, not an id; the scope has to get from one to the other. The
// time is fixed and the same for all records.
model::Query query(std::string domain, std::string client) {
    return {.Time = std::chrono::system_clock::time_point(1700000000000ms),
            .Domain = std::move(domain),
            .QType = "A",
            .Client = std::move(client)};
}

// Two clients with an address each and a token for the phone, a query of
// each and one of an address nobody holds.
struct TwoClients {
    ApiFixture f;
    std::string phoneToken;

    // Uses EXPECT because a fatal assertion returns from its function and cannot be used in a
    // constructor. The test goes on after a failure, so the token is tested before it is read.
    TwoClients() {
        EXPECT_TRUE(f.Store().TouchClient(kPhone, "Bob's Phone", "192.0.2.7"));
        EXPECT_TRUE(f.Store().TouchClient(kLaptop, "Laptop", "192.0.2.8"));
        auto tok = f.Store().IssueToken(kPhone);
        EXPECT_TRUE(tok);
        if (tok) phoneToken = *tok;
        const std::vector<model::Query> rows{query("phone.example", "192.0.2.7"),
                                             query("laptop.example", "192.0.2.8"),
                                             query("stranger.example", "192.0.2.99")};
        EXPECT_TRUE(f.Store().InsertQueries(rows));
        f.matcher.SetClientIPs({{"192.0.2.7", kPhone}, {"192.0.2.8", kLaptop}});
    }
    std::string phone() const { return "Bearer " + phoneToken; }
    static std::string admin() { return std::string("Bearer ") + kAdminToken; }
};

// The rows just read, so they share one setup. The totals matter as much as the names: 1 instead
// of 3 shows that the count is limited too and does not give away how much others ask.
TEST(QueryScope, TheClientParameterOfTheQueryLog) {
    TwoClients t;
    struct Row {
        const char* name;
        std::string target;
        std::string auth;
        int status;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
    };
    const Row rows[] = {
        {"admin, every client", "/api/queries", t.admin(), 200,
         {"phone.example", "laptop.example", "stranger.example", R"("total":3)"}, {}},
        {"admin, one client", std::string("/api/queries?client=") + kLaptop, t.admin(), 200,
         {"laptop.example", R"("total":1)"}, {"phone.example", "stranger.example"}},
        {"admin, one client and a search", std::string("/api/queries?search=example&client=") + kPhone,
         t.admin(), 200, {"phone.example", R"("total":1)"}, {"laptop.example"}},
        {"admin, empty parameter", "/api/queries?client=", t.admin(), 200, {R"("total":3)"}, {}},
        {"admin, unknown client", "/api/queries?client=0000000000000000", t.admin(), 200,
         {R"("rows":[])", R"("total":0)"}, {}},
        {"admin, malformed id", "/api/queries?client=Bob%27s%20Phone", t.admin(), 400,
         {"invalid client id \"Bob's Phone\"\n"}, {}},
        {"admin, too short", "/api/queries?client=abc", t.admin(), 400, {"invalid client id \"abc\"\n"}, {}},
        {"client token, its own id", std::string("/api/queries?client=") + kPhone, t.phone(), 200,
         {"phone.example", R"("total":1)"}, {"laptop.example"}},
        {"client token, no parameter", "/api/queries", t.phone(), 200, {"phone.example", R"("total":1)"},
         {"laptop.example"}},
        {"client token, another id", std::string("/api/queries?client=") + kLaptop, t.phone(), 403,
         {"admin token required\n"}, {"laptop.example"}},
        {"client token, unknown id", "/api/queries?client=0000000000000000", t.phone(), 403,
         {"admin token required\n"}, {}},
    };
    for (const auto& r : rows) {
        auto got = t.f.Serve({.method = "GET", .target = r.target, .auth = r.auth});
        EXPECT_EQ(got.status, r.status) << r.name;
        for (const auto& s : r.has) EXPECT_THAT(got.body, HasSubstr(s)) << r.name;
        // For a refusal this checks that no record comes along with the error.
        for (const auto& s : r.lacks) EXPECT_THAT(got.body, Not(HasSubstr(s))) << r.name;
    }
}

// A live stream served in-process: its head, then its body as it comes.
class OpenStream {
public:
    // The wake is set before the request is served, so an answer given at once is not missed.
    // Serve runs without mu_, because a wake on this same thread takes that mutex and would block
    // for good.
    OpenStream(ApiFixture& f, const Sent& s) {
        slot_->SetWake([this] { wake(); });
        f.server.Serve(ApiFixture::request(s), net::Responder(slot_));
        std::unique_lock lock(mu_);
        // The predicate itself takes the answer out of the slot and is run once before any
        // waiting, so an answer that is already there is found without a wake.
        cv_.wait_for(lock, 5s, [&] { return (answer_ = slot_->Take()).has_value(); });
        // A refusal has a head and no stream, so there is nothing more to listen to.
        if (answer_ && answer_->stream) answer_->stream->SetWake([this] { wake(); });
    }
    // The wakes hold this object's address, so the stream is ended and the slot given up before
    // the members go away.
    ~OpenStream() {
        if (answer_ && answer_->stream) answer_->stream->End();
        slot_->Abandon();
    }
    // 0 stands for no answer within 5 s, so a test fails on the comparison instead of reading an
    // empty optional.
    int Status() const { return answer_ ? answer_->head.status : 0; }
    std::string Body() const { return answer_ ? answer_->head.body : ""; }

    // What the stream sent until its text holds want (or 5 s went by).
    std::string ReadUntil(std::string_view want) {
        if (!answer_ || !answer_->stream) return text_;
        std::unique_lock lock(mu_);
        // The predicate does the reading: each run takes one batch and adds it to text_. On a
        // timeout the text so far is still returned, and the caller's check shows what was
        // missing.
        cv_.wait_for(lock, 5s, [&] {
            for (auto batch = answer_->stream->Take(); !batch.chunks.empty(); batch.chunks.pop_front()) {
                text_ += batch.chunks.front().bytes;
                // Reports the bytes as sent, as a connection would after writing them.
                answer_->stream->Sent(batch.chunks.front().bytes.size());
            }
            return text_.find(want) != std::string::npos;
        });
        return text_;
    }

private:
    // Takes the mutex so that a wake cannot fall between the reader's look at the stream and its
    // wait, where it would be lost. A caller must therefore not hold mu_.
    void wake() {
        std::lock_guard lock(mu_);
        cv_.notify_all();
    }

    // Shared with the responder, which may keep the slot longer than this object does.
    std::shared_ptr<net::AnswerSlot> slot_ = std::make_shared<net::AnswerSlot>();
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<net::Answer> answer_;
    // Grows over the life of the stream, so a later ReadUntil also returns what earlier calls have
    // read.
    std::string text_;
};

TEST(QueryScope, TheLiveStreamTakesTheSameParameter) {
    TwoClients t;
    struct Row {
        const char* name;
        std::string target;
        std::string auth;
        std::vector<std::string> has;  // in the stream, up to its last record
        std::vector<std::string> lacks;
    };
    // The laptop's last record ends each stream that sees it, the phone's
    // last the others: published last, it bounds what came before. (An id
    // that names no client filters as another client's does.)
    const Row rows[] = {
        {"admin, every client", "/api/stream", t.admin(), {"other.phone", "stranger.example", "last.laptop"}, {}},
        {"admin, one client", std::string("/api/stream?client=") + kLaptop, t.admin(), {"last.laptop"},
         {"phone", "stranger.example"}},
        {"client token, its own id", std::string("/api/stream?client=") + kPhone, t.phone(), {"last.phone"},
         {"laptop", "stranger.example"}},
        {"client token, no parameter", "/api/stream", t.phone(), {"other.phone", "last.phone"},
         {"laptop", "stranger.example"}},
    };
    for (const auto& r : rows) {
        OpenStream s(t.f, {.method = "GET", .target = r.target, .auth = r.auth});
        ASSERT_EQ(s.Status(), 200) << r.name;
        // Nothing is published until the greeting is in, so the stream is known to be open by
        // then. Equality also shows that no record from an earlier row is replayed ahead of it.
        EXPECT_EQ(s.ReadUntil(": connected\n\n"), ": connected\n\n") << r.name;
        t.f.hub.Publish(query("other.phone", "192.0.2.7"));
        t.f.hub.Publish(query("stranger.example", "192.0.2.99"));
        // Published before last.phone, so a stream limited to the phone that let it through would
        // show it by the time the reading ends.
        t.f.hub.Publish(query("other.laptop", "192.0.2.8"));
        t.f.hub.Publish(query("last.phone", "192.0.2.7"));
        t.f.hub.Publish(query("last.laptop", "192.0.2.8"));
        // The last entry of has is the end mark and must be the last record the stream is meant to
        // get; an earlier one could end the reading before the rest has arrived.
        const auto text = s.ReadUntil(r.has.back());
        for (const auto& d : r.has) EXPECT_THAT(text, HasSubstr(d)) << r.name;
        for (const auto& d : r.lacks) EXPECT_THAT(text, Not(HasSubstr(d))) << r.name;
    }
}

// Here the refusal has to arrive as a plain answer with status and text, before a stream is
// opened, and in the same words as in the table for the log.
TEST(QueryScope, StreamRefusalsAreThoseOfTheQueryLog) {
    TwoClients t;
    OpenStream other(t.f, {.method = "GET", .target = std::string("/api/stream?client=") + kLaptop,
                           .auth = t.phone()});
    EXPECT_EQ(other.Status(), 403);
    EXPECT_EQ(other.Body(), "admin token required\n");
    OpenStream malformed(t.f, {.method = "GET", .target = "/api/stream?client=x", .auth = t.admin()});
    EXPECT_EQ(malformed.Status(), 400);
    EXPECT_EQ(malformed.Body(), "invalid client id \"x\"\n");
}

}  // namespace
}  // namespace wardlet::api
