/*
 * Checks how a multicast DNS datagram is turned into addresses or a denial. The messages are built
 * from record lists by the fake responder's builder. The first test parses each message itself and
 * hands it to mdnsMatch, which shows the rules for single records; the second gives raw bytes to
 * readReply, which shows what is refused before any record counts. Both ask for host.local.
 */
#include "localdns/mdns_match.hpp"

#include <gtest/gtest.h>

#include "dns/wire_name.hpp"
#include "testing/fake_mdns_responder.hpp"

namespace wardlet::localdns {
namespace {
namespace wire = dns::wire;
using testing::MdnsRecord;
using testing::MdnsResponse;

constexpr std::uint16_t kA = wire::type::A, kAAAA = wire::type::AAAA, kCNAME = wire::type::CNAME;

// The default ID 7 has to stay equal to the one the readReply test passes, or its accepted row
// would fail.
testing::Ask ask(std::uint16_t qtype, std::uint16_t id = 7) {
    return {.id = id, .qname = "host.local", .qtype = qtype, .qclass = 1};
}

wire::Name asked() {
    wire::Name n;
    EXPECT_EQ(wire::nameFromText("host.local.", n), wire::WireError::kOk);
    return n;
}

std::vector<std::string> texts(const Match& m) {
    std::vector<std::string> out;
    for (const auto& ip : m.addresses) out.push_back(base::formatIP(ip));
    return out;
}

TEST(MdnsMatch, RecordTable) {
    struct Row {
        const char* name;
        std::uint16_t qtype;
        MdnsResponse response;
        std::vector<std::string> want;
        bool nodata;
    };
    // A type bit map is split into windows of 256 types. CAA is type 257, so it sits in window 1
    // as bit 1 and the map has no window 0; AAAA, type 28, belongs in window 0, so its absence
    // there must read as a denial.
    const Row rows[] = {
        {"AddressesInRecordOrderAnyCase", kA,
         {.answers = {{"host.local", kA, "192.0.2.1"}, {"HOST.Local", kA, "192.0.2.2"}}},
         {"192.0.2.1", "192.0.2.2"}, false},
        {"AAAAOfAnAQuestionIgnored", kA, {.answers = {{"host.local", kAAAA, "2001:db8::1"}}}, {}, false},
        {"AAAAKeptForAAAA", kAAAA,
         {.answers = {{"host.local", kA, "192.0.2.1"}, {"host.local", kAAAA, "2001:db8::1"}}},
         {"2001:db8::1"}, false},
        {"OtherOwnerIgnored", kA, {.answers = {{"other.local", kA, "192.0.2.1"}}}, {}, false},
        {"LongerOwnerIgnored", kA, {.answers = {{"www.host.local", kA, "192.0.2.1"}}}, {}, false},
        {"CnameIgnored", kA, {.answers = {{.owner = "host.local", .type = kCNAME, .target = "other.local"}}}, {}, false},
        {"NsecWithoutTheTypeDenies", kA,
         {.answers = {{.owner = "host.local", .type = kTypeNSEC, .nsecTypes = {kAAAA}}}}, {}, true},
        {"NsecListingTheTypeDeniesNothing", kA,
         {.answers = {{.owner = "Host.local", .type = kTypeNSEC, .nsecTypes = {kA, kAAAA}}}}, {}, false},
        {"NsecListingOnlyAHighWindowDenies", kAAAA,
         {.answers = {{.owner = "host.local", .type = kTypeNSEC, .nsecTypes = {wire::type::CAA}}}}, {}, true},
        {"NsecOfAnotherOwnerIgnored", kA,
         {.answers = {{.owner = "other.local", .type = kTypeNSEC, .nsecTypes = {kAAAA}}}}, {}, false},
        {"AddressOutranksDenial", kA,
         {.answers = {{.owner = "host.local", .type = kTypeNSEC, .nsecTypes = {kAAAA}},
                      {"host.local", kA, "192.0.2.1"}}},
         {"192.0.2.1"}, false},
        {"AdditionalAddressIgnored", kA, {.additional = {{"host.local", kA, "192.0.2.1"}}}, {}, false},
        {"AdditionalDenialIgnored", kA,
         {.additional = {{.owner = "host.local", .type = kTypeNSEC, .nsecTypes = {kAAAA}}}}, {}, false},
    };
    for (const auto& r : rows) {
        auto msg = testing::makeMdnsResponse(ask(r.qtype), r.response);
        wire::Info info;
        // mdnsMatch needs the Info of a successful parse, so a message that does not parse ends
        // the test here.
        ASSERT_EQ(wire::parse(msg, info), wire::WireError::kOk) << r.name;
        Match m = mdnsMatch(msg, info, asked(), r.qtype);
        EXPECT_EQ(texts(m), r.want) << r.name;
        EXPECT_EQ(m.nodata, r.nodata) << r.name;
    }
}

TEST(MdnsMatch, ReadReplyNeedsAResponseWithTheAskedID) {
    const MdnsResponse good{.answers = {{"host.local", kA, "192.0.2.1"}}};
    struct Row {
        const char* name;
        wire::Bytes datagram;
        bool decisive;
    };
    // Each variant departs from good in one setting and keeps its matching address, so a refusal
    // can only come from the QR flag or the ID.
    MdnsResponse query = good;
    query.qr = false;
    MdnsResponse otherID = good;
    otherID.idDelta = 1;
    // The four bytes of the last row start like a reply to ID 7 with the QR bit set, but a DNS
    // header takes twelve.
    const Row rows[] = {
        {"Response", testing::makeMdnsResponse(ask(kA), good), true},
        {"QueryIgnored", testing::makeMdnsResponse(ask(kA), query), false},
        {"OtherIDIgnored", testing::makeMdnsResponse(ask(kA), otherID), false},
        {"TruncatedIgnored", wire::Bytes{0, 7, 0x84, 0}, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(readReply(r.datagram, 7, asked(), kA).decisive(), r.decisive) << r.name;
    }
}

}  // namespace
}  // namespace wardlet::localdns
