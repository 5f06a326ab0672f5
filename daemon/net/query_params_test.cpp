/*
 * Checks QueryValue against a table of raw queries, each looked up with the key "dns".
 */
#include "net/query_params.hpp"

#include <gtest/gtest.h>

namespace wardlet::net {
namespace {

TEST(QueryValue, GivesTheFirstDecodedValueOfTheKey) {
    struct Row {
        const char* name;
        std::string_view query;
        std::optional<std::string> want;
    };
    // The "among others" row also holds an empty pair and a key without "="; "escapes and plus"
    // has hex digits in both cases.
    const Row rows[] = {
        {"only pair", "dns=abc", "abc"},
        {"first of two", "dns=a&dns=b", "a"},
        {"among others", "x=1&&dns=q-_&y", "q-_"},
        {"escapes and plus", "dns=a%3D%3d+b", "a== b"},
        {"escaped key", "d%6Es=v", "v"},
        {"no value", "dns", ""},
        {"broken escape skipped", "dns=%zz&dns=ok", "ok"},
        {"truncated escape", "dns=%4", std::nullopt},
        {"absent", "other=1", std::nullopt},
        {"empty query", "", std::nullopt},
    };
    // The row's name tells which query failed.
    for (const auto& r : rows) EXPECT_EQ(QueryValue(r.query, "dns"), r.want) << r.name;
}

}  // namespace
}  // namespace wardlet::net
