// The handler over the real exchange against fake upstream servers on loopback.

#include <gtest/gtest.h>

#include "dns/testing/handler_rig.hpp"
#include "dns/upstream_exchange.hpp"
#include "testing/fake_upstream.hpp"

namespace wardlet::dns {
namespace {

using namespace std::chrono;

TEST(HandlerLoopback, HedgesPastASilentUpstreamAndIgnoresSpoofedReplies) {
    wardlet::testing::FakeUpstream silent, spoofing, good;
    silent.Drop();
    // A reply with the wrong ID and one for another name: both must be discarded.
    spoofing.SetScript([](const wardlet::testing::Ask& a) {
        wardlet::testing::ReplySpec bad;
        bad.idDelta = 1;
        wardlet::testing::ReplySpec wrong;
        wrong.wrongQuestion = true;
        return std::vector<wardlet::testing::Send>{{wardlet::testing::makeReply(a, bad)},
                                                   {wardlet::testing::makeReply(a, wrong)}};
    });
    good.AnswerWith({}, milliseconds(5));
    UpstreamExchange ex;
    test::HandlerParts parts;
    Handler h(parts.config(ex, {silent.Address(), spoofing.Address(), good.Address()}));
    {
        test::Rig rig;
        auto t0 = steady_clock::now();
        auto reply = rig.ask(h, test::query("Loop.Example", wire::type::A, 0x1111));
        auto took = steady_clock::now() - t0;
        ASSERT_TRUE(reply);
        wire::Info info;
        ASSERT_EQ(wire::parse(*reply, info), wire::WireError::kOk);
        EXPECT_EQ(info.header.id, 0x1111);
        EXPECT_EQ(info.header.rcode(), 0);
        EXPECT_EQ(wire::nameToString(info.question.name), "Loop.Example.");
        EXPECT_GE(took, milliseconds(500));  // two hedge delays of 250 ms
        EXPECT_EQ(silent.AskCount(), 1u);
        EXPECT_EQ(spoofing.AskCount(), 1u);
        EXPECT_EQ(good.AskCount(), 1u);
        // Upstream asks carry a fresh ID, not the client's.
        EXPECT_NE(good.Asks()[0].id, 0x1111);
    }
    parts.pool.Close();
    h.Close();
}

}  // namespace
}  // namespace wardlet::dns
