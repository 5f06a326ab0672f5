/*
 * Runs the administrator's DELETE on the cache through the API fixture. Each table row gets a new
 * fixture holding two cached answers for one name, sends the request with or without a type, then
 * compares the status, the body and the number of entries left. A refused type has to leave both
 * entries in place, so the count matters as much as the status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/api_fixture.hpp"
#include "dns/wire_test_util.hpp"

namespace wardlet::api {
namespace {

using ::testing::HasSubstr;
using testing::ApiFixture;
using dns::wire::test::MsgWriter;

// One A and one AAAA answer for example.com, as a lookup would store them.
void fillCache(dns::Cache& cache) {
    // The middle number of the key is the record type, 1 for A and 28 for AAAA, so the rows "aaaa"
    // and "28" both remove the second entry alone.
    cache.Put("example.com|1|1", MsgWriter().question("example.com", dns::wire::type::A).a("", 300).take());
    cache.Put("example.com|28|1", MsgWriter()
                                      .question("example.com", dns::wire::type::AAAA)
                                      .rr(dns::wire::Section::Answer, "", dns::wire::type::AAAA, 300,
                                          {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})
                                      .take());
}

TEST(APICache, DeleteNamesOneTypeOrEvery) {
    struct Row {
        const char* name;
        const char* type;  // the query's "type"; nullptr: none
        int status;
        const char* body;
        std::size_t left;  // entries after it
    };
    const Row rows[] = {
        {"no type: every type", nullptr, 200, R"({"removed":2})", 0},
        {"a mnemonic in any case", "aaaa", 200, R"({"removed":1})", 1},
        {"a number", "28", 200, R"({"removed":1})", 1},
        {"the number 0 is no type", "0", 400, "unknown record type\n", 2},
        {"TYPE0 neither", "TYPE0", 400, "unknown record type\n", 2},
        {"beyond 16 bits", "70000", 400, "unknown record type\n", 2},
        {"no mnemonic", "BOGUS", 400, "unknown record type\n", 2},
    };
    for (const auto& r : rows) {
        ApiFixture f;
        fillCache(f.cache);
        ASSERT_EQ(f.cache.Len(), 2u) << r.name;
        // The capital E is deliberate: the stored keys are lower case, so the rows that remove
        // something also show that the domain matches in any case.
        std::string target = "/api/cache?domain=Example.com";
        if (r.type) target += std::string("&type=") + r.type;
        auto got = f.Admin("DELETE", target);
        EXPECT_EQ(got.status, r.status) << r.name;
        EXPECT_THAT(got.body, HasSubstr(r.body)) << r.name;
        EXPECT_EQ(f.cache.Len(), r.left) << r.name;
    }
}

}  // namespace
}  // namespace wardlet::api
