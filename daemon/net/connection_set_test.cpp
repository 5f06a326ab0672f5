/*
 * Checks the admission limits, eviction order, reservations and loop choice of ConnectionSet on a
 * single thread. The fake connections only note that they were closed and do not remove
 * themselves, so an evicted one stays in the set until the test calls Remove. That lets a test
 * look at the counts between the two moments. Loops are represented by distinct addresses, since
 * the set uses them only as keys.
 */
#include "net/connection_set.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wardlet::net {
namespace {

namespace ip = boost::asio::ip;

struct FakeConn final : Connection {
    explicit FakeConn(const std::string& peer, const void* loop = nullptr)
        : Connection(ip::make_address(peer), loop) {}
    void Drain() override {}
    // The flag shows which connection the set picked for eviction.
    void Close() override { closed = true; }
    bool closed = false;
};

// Fills the set with `n` connections from `peer` (each admitted first).
std::vector<std::shared_ptr<FakeConn>> fill(ConnectionSet& set, const std::string& peer, int n, bool busy) {
    std::vector<std::shared_ptr<FakeConn>> out;
    for (int i = 0; i < n; ++i) {
        // Admit counts nothing by itself, so the Add below runs without the reserved flag and does
        // the counting.
        EXPECT_EQ(set.Admit(ip::make_address(peer)), Refusal::kNone) << peer << " #" << i;
        auto c = std::make_shared<FakeConn>(peer);
        set.Add(c);
        // Must follow Add, which marks the connection idle and would overwrite an earlier busy
        // mark.
        if (busy) c->MarkBusy();
        out.push_back(c);
    }
    return out;
}

TEST(ConnectionSet, BudgetByAddressAndReserveForLoopback) {
    // The network cap is 8 - 2 = 6, which the three network addresses below fill with two
    // connections each.
    const ConnectionLimits limits{.total = 8, .perAddress = 2, .perLoopback = 3, .loopbackReserve = 2};
    struct Row {
        const char* name;
        const char* newcomer;
        Refusal want;
    };
    // 6 busy network connections (the cap without the reserve) from three
    // addresses, 2 busy loopback ones: full.
    const Row rows[] = {
        {"network address at its share", "192.0.2.1", Refusal::kPerAddress},
        {"new network address, network cap reached", "192.0.2.9", Refusal::kTotal},
        {"loopback, total reached", "127.0.0.1", Refusal::kTotal},
        {"loopback address at its share", "127.0.0.2", Refusal::kPerAddress},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ConnectionSet set(limits);
        auto n1 = fill(set, "192.0.2.1", 2, true);
        auto n2 = fill(set, "192.0.2.2", 2, true);
        auto n3 = fill(set, "2001:db8::1", 2, true);
        auto l1 = fill(set, "127.0.0.2", 2, true);
        // This address holds 2 of its 3 places, but the total of 8 is used up with nothing idle.
        // Removing a network connection makes it 7, and the third loopback one brings it back to 8
        // with the address at its share.
        if (std::string(r.newcomer) == "127.0.0.2") {
            // Room for one more of its own after one network connection leaves.
            set.Remove(n3.back().get());
            EXPECT_EQ(set.Admit(ip::make_address("127.0.0.2")), Refusal::kNone);
            set.Add(std::make_shared<FakeConn>("127.0.0.2"));
        }
        // In the first and last rows both an address share and a total are used up; the address is
        // reported because it is checked first.
        EXPECT_EQ(set.Admit(ip::make_address(r.newcomer)), r.want);
    }
}

TEST(ConnectionSet, NetworkNeverTakesTheReserve) {
    ConnectionSet set({.total = 4, .perAddress = 4, .perLoopback = 4, .loopbackReserve = 2});
    auto net = fill(set, "192.0.2.1", 2, true);
    // Only 2 of 4 places are taken, yet the network cap of 4 - 2 is reached and both connections
    // are busy, so none can be closed.
    EXPECT_EQ(set.Admit(ip::make_address("192.0.2.2")), Refusal::kTotal);
    auto loop = fill(set, "127.0.0.1", 2, true);
    EXPECT_EQ(set.Admit(ip::make_address("127.0.0.1")), Refusal::kTotal);
}

TEST(ConnectionSet, OverTheTotalTheLongestIdleNetworkConnectionGoes) {
    // The network cap is 4 - 1 = 3, which the three network connections below reach exactly.
    ConnectionSet set({.total = 4, .perAddress = 4, .perLoopback = 4, .loopbackReserve = 1});
    auto loop = fill(set, "127.0.0.1", 1, false);  // idle longest, but in the reserve
    auto first = fill(set, "192.0.2.1", 1, false);
    auto second = fill(set, "192.0.2.2", 1, false);
    auto busy = fill(set, "192.0.2.3", 1, true);
    // Eviction at the network cap passes over loopback peers, so the oldest idle network
    // connection goes although the loopback one has waited longer.
    EXPECT_EQ(set.Admit(ip::make_address("192.0.2.4")), Refusal::kNone);
    EXPECT_FALSE(loop[0]->closed);
    EXPECT_TRUE(first[0]->closed);
    EXPECT_FALSE(second[0]->closed);
    // The one closed still is in the set until it leaves, but is not counted
    // again: the next newcomer closes the next idle one.
    auto fourth = std::make_shared<FakeConn>("192.0.2.4");
    set.Add(fourth);
    // Marked busy so that the refusal further down finds no idle network connection to close.
    fourth->MarkBusy();
    EXPECT_EQ(set.Admit(ip::make_address("192.0.2.5")), Refusal::kNone);
    EXPECT_TRUE(second[0]->closed);
    auto fifth = std::make_shared<FakeConn>("192.0.2.5");
    set.Add(fifth);
    fifth->MarkBusy();
    EXPECT_EQ(set.Admit(ip::make_address("192.0.2.6")), Refusal::kTotal) << "only busy ones are left";
    set.Remove(first[0].get());
    set.Remove(second[0].get());
    // Left are the loopback connection, the busy one, and the fourth and fifth. The two removed
    // were already subtracted at eviction, so the network count is still 3.
    EXPECT_EQ(set.Size(), 4u);
    EXPECT_EQ(set.Admit(ip::make_address("192.0.2.6")), Refusal::kTotal) << "leaving frees no counted place twice";
}

// Loops accept at the same time: a reserved connection counts from its
// admission on, before it is added, so two admissions cannot share the last
// place; its Add counts it no second time, and its leaving gives the place back.
TEST(ConnectionSet, AReservedConnectionCountsBeforeItIsAdded) {
    // The network cap of 6 stays out of reach, so the share of 2 per address decides every result
    // here.
    ConnectionSet set(ConnectionLimits{.total = 8, .perAddress = 2, .perLoopback = 2, .loopbackReserve = 2});
    const auto peer = ip::make_address("192.0.2.7");
    EXPECT_EQ(set.Reserve(peer), Refusal::kNone);
    EXPECT_EQ(set.Reserve(peer), Refusal::kNone);
    EXPECT_EQ(set.Reserve(peer), Refusal::kPerAddress) << "two reserved, none added yet";
    auto first = std::make_shared<FakeConn>("192.0.2.7");
    auto second = std::make_shared<FakeConn>("192.0.2.7");
    set.Add(first, true);
    set.Add(second, true);
    EXPECT_EQ(set.Size(), 2u);
    EXPECT_EQ(set.Admit(peer), Refusal::kPerAddress) << "added as reserved, counted once";
    // The address count falls from 2 to 1, which leaves room for one reservation.
    set.Remove(first.get());
    EXPECT_EQ(set.Reserve(peer), Refusal::kNone) << "the place it left";
}

TEST(ConnectionSet, NewConnectionsGoToTheLoopServingTheFewest) {
    // Only the addresses of the elements matter; their values are not read.
    const int loops[3] = {};
    const void* const keys[] = {&loops[0], &loops[1], &loops[2]};
    struct Row {
        const char* name;
        std::vector<int> open;  // connections on each loop
        std::size_t from;
        std::size_t want;
    };
    const Row rows[] = {
        {"all empty: where the turn is", {0, 0, 0}, 1, 1},
        {"the turn wraps", {0, 0, 0}, 4, 1},
        {"fewest wins over the turn", {2, 1, 2}, 0, 1},
        {"equals after the turn first", {1, 2, 1}, 1, 2},
        {"an empty loop among busy ones", {5, 3, 0}, 0, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ConnectionSet set;
        std::vector<std::shared_ptr<FakeConn>> held;
        for (std::size_t i = 0; i < r.open.size(); ++i) {
            for (int k = 0; k < r.open[i]; ++k) {
                // Add counts the connection under the loop key given here.
                held.push_back(std::make_shared<FakeConn>("127.0.0.1", keys[i]));
                set.Add(held.back());
            }
        }
        // For open {1, 2, 1} from 1, the search sees 2 on loop 1, then 1 on loop 2, then 1 on loop
        // 0, which is not fewer, so 2 is returned. A start of 4 with three loops begins at 4 % 3 =
        // 1.
        EXPECT_EQ(set.LeastLoaded(keys, r.from), r.want);
    }
}

TEST(ConnectionSet, ALoopsCountFallsAsItsConnectionsLeave) {
    const int loops[2] = {};
    const void* const keys[] = {&loops[0], &loops[1]};
    ConnectionSet set;
    std::vector<std::shared_ptr<FakeConn>> first, second;
    for (int k = 0; k < 3; ++k) {
        first.push_back(std::make_shared<FakeConn>("127.0.0.1", keys[0]));
        set.Add(first.back());
    }
    second.push_back(std::make_shared<FakeConn>("127.0.0.1", keys[1]));
    set.Add(second.back());
    // Three connections against one: the second loop wins although the search starts at the first.
    EXPECT_EQ(set.LeastLoaded(keys, 0), 1u);
    set.Remove(first[0].get());
    set.Remove(first[1].get());
    EXPECT_EQ(set.LeastLoaded(keys, 1), 1u) << "1 and 1: equals, the turn's";
    EXPECT_EQ(set.LeastLoaded(keys, 0), 0u) << "1 and 1: equals, the turn's";
    set.Remove(first[2].get());
    // The first loop's entry remains with a count of 0, which beats the 1 on the loop where the
    // search starts.
    EXPECT_EQ(set.LeastLoaded(keys, 1), 0u) << "none on the first loop";
}

}  // namespace
}  // namespace wardlet::net
