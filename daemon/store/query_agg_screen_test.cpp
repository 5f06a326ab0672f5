/*
 * Fills qagg_names with 20000 names inside one store transaction, builds a NameScreen from them,
 * and checks that it passes each stored name, rules out nearly all absent ones, and passes a
 * further name once added.
 */
#include "store/query_agg_screen.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/store.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::store::agg {
namespace {

TEST(NameScreen, HoldsEveryNameOfTheTableAndWhatIsAddedAndRulesOutMostOthers) {
    // Declared before the store so that it is destroyed after it.
    testing::TempDir dir;
    auto store = std::move(*Store::Open(dir.path()));
    constexpr int kNames = 20000;
    auto st = store->WithTx([&](Tx& tx) -> Status {
        auto ins = tx.Prepare("INSERT INTO qagg_names(name, last_bucket) VALUES(?, 1)");
        if (!ins) return fail(ins.error());
        for (int i = 0; i < kNames; ++i) {
            ins->Bind(1, fmt::format("n{}.example", i));
            if (auto r = ins->Run(); !r) return r;
            ins->Reset();
        }
        // Built through the same transaction, which sees the uncommitted inserts.
        NameScreen screen;
        if (auto r = screen.Ready(tx); !r) return r;
        for (int i = 0; i < kNames; ++i) EXPECT_TRUE(screen.MayHold(fmt::format("n{}.example", i))) << i;
        int passed = 0;
        for (int i = 0; i < kNames; ++i) passed += screen.MayHold(fmt::format("absent{}.example", i)) ? 1 : 0;
        // Sized for a million names, so far fewer than its one in a hundred.
        EXPECT_LT(passed, kNames / 100);
        EXPECT_FALSE(screen.MayHold("added.example"));
        screen.Add("added.example");
        EXPECT_TRUE(screen.MayHold("added.example"));
        return {};
    });
    // Catches only database errors: a failed EXPECT above leaves the status untouched.
    ASSERT_TRUE(st.has_value()) << st.error().message();
}

}  // namespace
}  // namespace wardlet::store::agg
