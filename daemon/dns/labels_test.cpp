#include "dns/labels.hpp"

#include <gtest/gtest.h>

namespace wardlet::dns {
namespace {

// A via label gives back the resolver it was made with, and nothing for the
// paths that ask none or a label that names none.
TEST(Labels, ViaResolverReadsBackWhatViaLabelPutIn) {
    struct Row {
        Via via;
        const char* resolver;
        const char* label;
        const char* back;
    };
    const Row rows[] = {
        {Via::Upstream, "192.0.2.1:53", "upstream 192.0.2.1:53", "192.0.2.1:53"},
        {Via::Coalesced, "192.0.2.1:53 (domain)", "coalesced 192.0.2.1:53 (domain)", "192.0.2.1:53 (domain)"},
        {Via::Captive, "10.0.0.1:53 (captive)", "captive 10.0.0.1:53 (captive)", "10.0.0.1:53 (captive)"},
        {Via::Upstream, "", "upstream ", ""},
        {Via::Cache, "", "cache", ""},
        {Via::CacheRefreshing, "", "cache (refreshing)", ""},
        {Via::Blocked, "", "blocked", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(viaLabel(r.via, r.resolver), r.label);
        EXPECT_EQ(viaResolver(r.label), r.back);
    }
    EXPECT_EQ(viaResolver("upstreamX"), "");
    EXPECT_EQ(viaResolver(""), "");
}

}  // namespace
}  // namespace wardlet::dns
