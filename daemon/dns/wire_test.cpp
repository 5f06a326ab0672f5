/*
 * Checks the DNS wire codec from name decoding through whole-message parsing, in-place patching,
 * locally built replies and truncation. Many cases are tables of rows run through one loop. The
 * message tests build raw bytes, parse them into an Info, run the function under test and usually
 * parse the result again, so that the bytes themselves are checked. An Info holds offsets and
 * values from one parse, so it goes stale when the message changes length or header.
 */
#include <gtest/gtest.h>

#include <string>

#include "dns/wire_build.hpp"
#include "dns/wire_message.hpp"
#include "dns/wire_name.hpp"
#include "dns/wire_test_util.hpp"
#include "dns/wire_types.hpp"

namespace wardlet::dns::wire {
namespace {

using test::MsgWriter;
using test::mustParse;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// caller gets a name with len 0.
Name nameOf(std::string_view text) {
    Name n;
    EXPECT_EQ(nameFromText(text, n), WireError::kOk) << text;
    return n;
}

// The input text need not come back unchanged: a missing final dot is added, and \032 is read as a
// space and printed as a backslash and a space. workingName lowers the case and drops the final
// dot, which leaves nothing for the root.
TEST(WireName, TextRoundTripsAndEscapes) {
    struct Row {
        const char* in;
        const char* out;
        const char* working;
    } rows[] = {
        {"Example.COM", "Example.COM.", "example.com"},
        {"example.com.", "example.com.", "example.com"},
        {".", ".", ""},
        {"", ".", ""},
        {"a\\.b.c", "a\\.b.c.", "a\\.b.c"},
        {"x\\032y.z", "x\\ y.z.", "x\\ y.z"},
        {"\\001\\255.q", "\\001\\255.q.", "\\001\\255.q"},
    };
    for (const auto& r : rows) {
        Name n = nameOf(r.in);
        EXPECT_EQ(nameToString(n), r.out) << r.in;
        EXPECT_EQ(workingName(n), r.working) << r.in;
    }
}

TEST(WireName, TextLimits) {
    Name n;
    std::string label63(63, 'a');
    EXPECT_EQ(nameFromText(label63 + ".com", n), WireError::kOk);
    EXPECT_EQ(nameFromText(std::string(64, 'a') + ".com", n), WireError::kNameTooLong);
    // 4 labels of 63 = 256 wire bytes with lengths and root: too long; 3 + 61 fits exactly.
    std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // Three labels take 3 * 64 = 192 bytes, the last takes 62, and the root one more: 255. Another
    // letter would leave no place for the root.
    ASSERT_EQ(nameFromText(longest, n), WireError::kOk);
    EXPECT_EQ(n.len, 255);
    EXPECT_EQ(nameFromText(longest + "b", n), WireError::kNameTooLong);
    for (const char* bad : {"a..b", ".a", "a\\", "a\\25", "a\\256"})
        EXPECT_EQ(nameFromText(bad, n), WireError::kBadText) << bad;
}

// The header is zero filled, so tail starts at offset 12. In the two-step loop, the pointer at 14
// does go back to 12, but the label there runs up to 14 again, and the limit set by the jump stops
// it. Cut input gives kShort, which keeps it apart from a pointer that breaks the rules.
TEST(WireName, PointersOnlyBackwardsAndBounded) {
    struct Row {
        const char* name;
        Bytes tail;  // bytes after the 12-byte header
        std::size_t off;
        WireError want;
    } rows[] = {
        {"self loop", {0xC0, 12}, 12, WireError::kBadPointer},
        {"forward", {0xC0, 14, 1, 'a', 0}, 12, WireError::kBadPointer},
        {"into header", {0xC0, 2}, 12, WireError::kBadPointer},
        {"two-step loop", {1, 'a', 0xC0, 12}, 12, WireError::kBadPointer},
        // The pointer's target runs on past the pointer itself.
        {"target runs forward", {3, 0xC0, 12, 'x', 0}, 13, WireError::kBadPointer},
        {"reserved label type", {0x40, 0}, 12, WireError::kBadLabel},
        {"cut label", {5, 'a', 'b'}, 12, WireError::kShort},
        {"cut pointer", {1, 'a', 0xC0}, 12, WireError::kShort},
        {"good backward", {1, 'a', 0, 1, 'b', 0xC0, 12}, 15, WireError::kOk},
    };
    for (const auto& r : rows) {
        Bytes m(kHeaderSize, 0);
        m.insert(m.end(), r.tail.begin(), r.tail.end());
        Name n;
        std::size_t end = 0;
        EXPECT_EQ(readName(m, r.off, &n, end), r.want) << r.name;
    }
    // Decodes the good case again for its results: the label b at 15 is followed by a pointer to a
    // at 12. end must be 19, just past the pointer, and not 15, just past the root label it led
    // to.
    Bytes m(kHeaderSize, 0);
    m.insert(m.end(), {1, 'a', 0, 1, 'b', 0xC0, 12});
    Name n;
    std::size_t end = 0;
    ASSERT_EQ(readName(m, 15, &n, end), WireError::kOk);
    EXPECT_EQ(nameToString(n), "b.a.");
    EXPECT_EQ(end, m.size());
}

TEST(WireName, PointerChainLongerThanAnyNameIsRefused) {
    // Each pointer points two bytes back: 200 hops to reach the root label.
    Bytes m(kHeaderSize, 0);
    m.push_back(0);
    // The root sits at 12 and pointer i at 13 + 2 * i. Offsets pass 255 on the way, so their high
    // bits go into the first byte. Hops add no bytes to the name, so the length limit cannot end
    // this chain.
    for (int i = 0; i < 200; ++i) {
        std::size_t prev = m.size() - (i == 0 ? 1 : 2);
        m.push_back(static_cast<std::uint8_t>(0xC0 | (prev >> 8)));
        m.push_back(static_cast<std::uint8_t>(prev));
    }
    Name n;
    std::size_t end = 0;
    EXPECT_EQ(readName(m, m.size() - 2, &n, end), WireError::kTooManyPointers);
    // Pointer 100 sits at 213 and needs 101 hops, within the 127 allowed.
    EXPECT_EQ(readName(m, kHeaderSize + 1 + 2 * 100, &n, end), WireError::kOk);
}

TEST(WireTypes, MnemonicsBothWays) {
    struct Row {
        std::uint16_t t;
        const char* name;
    } rows[] = {{1, "A"},     {28, "AAAA"},  {65, "HTTPS"}, {64, "SVCB"}, {5, "CNAME"},
                {15, "MX"},   {16, "TXT"},   {2, "NS"},     {6, "SOA"},   {12, "PTR"},
                {33, "SRV"},  {257, "CAA"},  {43, "DS"},    {48, "DNSKEY"}, {255, "ANY"},
                {41, "OPT"},  {32769, "DLV"}};
    for (const auto& r : rows) {
        EXPECT_EQ(TypeName(r.t), r.name);
        EXPECT_EQ(TypeFromText(r.name), r.t);
    }
    // Types without a mnemonic give an empty name. In the other direction, letter case is ignored
    // and both TYPEnnn and bare digits are read, but a value over 16 bits or a prefix without
    // digits gives nullopt.
    EXPECT_EQ(TypeName(0), "");
    EXPECT_EQ(TypeName(123), "");
    EXPECT_EQ(TypeFromText("aaaa"), 28);
    EXPECT_EQ(TypeFromText("TYPE123"), 123);
    EXPECT_EQ(TypeFromText("type65"), 65);
    EXPECT_EQ(TypeFromText("28"), 28);
    EXPECT_EQ(TypeFromText("TYPE"), std::nullopt);
    EXPECT_EQ(TypeFromText("65536"), std::nullopt);
    EXPECT_EQ(TypeFromText("bogus"), std::nullopt);
}

TEST(WireMessage, ParsesQueryWithOpt) {
    Bytes q;
    ASSERT_EQ(buildQuery(nameOf("Www.Example.com"), type::AAAA, 0xBEEF,
                         {.rd = true, .cd = true, .udpSize = 1232, .doBit = true}, q),
              WireError::kOk);
    Info info;
    ASSERT_EQ(parse(q, info), WireError::kOk);
    EXPECT_EQ(info.header.id, 0xBEEF);
    EXPECT_TRUE(info.header.rd());
    EXPECT_TRUE(info.header.cd());
    EXPECT_FALSE(info.header.qr());
    ASSERT_TRUE(info.hasQuestion);
    EXPECT_EQ(nameToString(info.question.name), "Www.Example.com.");
    EXPECT_EQ(info.question.type, type::AAAA);
    EXPECT_EQ(info.question.klass, klass::IN);
    ASSERT_TRUE(info.opt.present);
    EXPECT_EQ(info.opt.udpSize, 1232);
    EXPECT_TRUE(info.opt.doBit);
    EXPECT_TRUE(info.opt.last);
    EXPECT_EQ(udpLimit(info), 1232u);
    EXPECT_EQ(info.end, q.size());

    // An advertised size below 512 is raised to 512, and a query without an OPT gets the same
    // limit.
    Bytes small;
    buildQuery(nameOf("a.b"), type::A, 1, {.udpSize = 200}, small);
    EXPECT_EQ(udpLimit(mustParse(small)), 512u);
    buildQuery(nameOf("a.b"), type::A, 1, {}, small);
    EXPECT_FALSE(mustParse(small).opt.present);
    EXPECT_EQ(udpLimit(mustParse(small)), 512u);
}

TEST(WireMessage, RefusesCutOrLyingMessages) {
    Bytes good = MsgWriter().question("example.com", type::A).a("", 300).take();
    ASSERT_EQ(parse(good, *std::make_unique<Info>()), WireError::kOk);
    // The header counts still promise a question and an answer, so a cut at any length, zero
    // included, must fail.
    for (std::size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        Info info;
        EXPECT_NE(parse(cut, info), WireError::kOk) << n;
    }
    Bytes lying = good;
    // Offset 6 is the answer count. The walk looks for a second answer where the message has
    // ended, hence kShort.
    put16(lying, 6, 2);  // claims two answers
    Info info;
    EXPECT_EQ(parse(lying, info), WireError::kShort);
}

TEST(WireMessage, TTLs) {
    Bytes m = MsgWriter()
                  .question("example.com", type::A)
                  .a("", 300)
                  .a("", 60, 2)
                  .rr(Section::Authority, "example.com", type::NS, 45, {0xC0, 0x0C})
                  .rr(Section::Additional, "ns.example.com", type::A, 5, {192, 0, 2, 9})
                  .opt(1232)
                  .take();
    Info info = mustParse(m);
    EXPECT_EQ(minTTL(m, info), 45u);
    // Patching keeps the lengths, so info's offsets stay usable for the walks and the setTTL
    // below; forEachRecord reads the TTLs afresh from the bytes.
    shiftTTL(m, info, 10);
    std::vector<std::uint32_t> ttls;
    forEachRecord(m, info, [&](const Record& r) { ttls.push_back(r.ttl); });
    // The additional record's 5 s falls below the age and becomes 1; OPT is untouched.
    EXPECT_EQ(ttls, (std::vector<std::uint32_t>{290, 50, 35, 1, 0}));
    // OPT keeps its 0 here too, because its TTL field carries the extended rcode, version and DO
    // bit instead of a time.
    setTTL(m, info, 30);
    ttls.clear();
    forEachRecord(m, info, [&](const Record& r) { ttls.push_back(r.ttl); });
    EXPECT_EQ(ttls, (std::vector<std::uint32_t>{30, 30, 30, 30, 0}));

    Bytes empty = MsgWriter().question("example.com", type::A).opt(1232).take();
    EXPECT_EQ(minTTL(empty, mustParse(empty)), kDefaultMinTTL);
}

TEST(WireMessage, QuestionCaseAndId) {
    Bytes m = MsgWriter(7).question("example.com", type::A).a("", 300).take();
    Info info = mustParse(m);
    // Writes the client's spelling into m but takes info as const, so a new parse is needed to see
    // it.
    EXPECT_TRUE(matchQuestionCase(m, info, nameOf("ExAmple.COM")));
    setID(m, 0x4242);
    Info after = mustParse(m);
    EXPECT_EQ(nameToString(after.question.name), "ExAmple.COM.");
    EXPECT_EQ(after.header.id, 0x4242);
    EXPECT_FALSE(matchQuestionCase(m, after, nameOf("other.com")));
}

TEST(WireMessage, StripAndAddOpt) {
    Bytes m = MsgWriter().question("example.com", type::A).a("", 300).opt(1232, true).take();
    Info info = mustParse(m);
    stripOpt(m, info);
    Info after = mustParse(m);
    EXPECT_FALSE(after.opt.present);
    EXPECT_EQ(after.header.arcount, 0);
    EXPECT_EQ(after.header.ancount, 1);
    ASSERT_EQ(addOpt(m, 4096, true), WireError::kOk);
    after = mustParse(m);
    EXPECT_TRUE(after.opt.present);
    EXPECT_EQ(after.opt.udpSize, 4096);
    EXPECT_TRUE(after.opt.doBit);

    // An OPT in the middle of the additional section takes the records after it along.
    Bytes mid = MsgWriter()
                    .question("example.com", type::A)
                    .rr(Section::Additional, "a.example.com", type::A, 5, {1, 2, 3, 4})
                    .opt(1232)
                    .rr(Section::Additional, "b.example.com", type::A, 5, {1, 2, 3, 5})
                    .take();
    info = mustParse(mid);
    EXPECT_FALSE(info.opt.last);
    stripOpt(mid, info);
    after = mustParse(mid);
    // Of three additional records just a.example.com is left: the OPT and the record behind it are
    // gone.
    EXPECT_EQ(after.header.arcount, 1);
    EXPECT_FALSE(after.opt.present);
}

TEST(WireBuild, ErrorReplies) {
    // wantFlags is the whole flags word, so stray bits fail too. AD from the request must not be
    // echoed, and opcode 2, shifted to bit 11, has to come back while RD and CD are cleared for
    // it.
    struct Row {
        const char* name;
        std::uint16_t flags;
        std::uint8_t rcode;
        std::uint16_t wantFlags;
    } rows[] = {
        {"formerr keeps RD and CD", flag::RD | flag::CD | flag::AD, rcode::FormErr,
         flag::QR | flag::RD | flag::CD | rcode::FormErr},
        {"servfail", flag::RD, rcode::ServFail, flag::QR | flag::RD | rcode::ServFail},
        {"nxdomain", 0, rcode::NXDomain, flag::QR | rcode::NXDomain},
        {"other opcode clears RD/CD", static_cast<std::uint16_t>(flag::RD | flag::CD | (2 << 11)),
         rcode::Refused, static_cast<std::uint16_t>(flag::QR | (2 << 11) | rcode::Refused)},
    };
    for (const auto& r : rows) {
        Bytes req = MsgWriter(0x77, r.flags).question("Mixed.Case", type::MX).take();
        Bytes out;
        buildErrorReply(mustParse(req), r.rcode, out);
        Info info;
        ASSERT_EQ(parse(out, info), WireError::kOk) << r.name;
        EXPECT_EQ(info.header.id, 0x77) << r.name;
        EXPECT_EQ(info.header.flags, r.wantFlags) << r.name;
        EXPECT_EQ(nameToString(info.question.name), "Mixed.Case.") << r.name;
        EXPECT_EQ(info.question.type, type::MX);
        EXPECT_EQ(info.header.ancount + info.header.nscount + info.header.arcount, 0) << r.name;
    }
    // With no question to echo, the reply is the bare 12-byte header with a question count of 0.
    Bytes noQuestion = MsgWriter(5, 0).take();
    Bytes out;
    buildErrorReply(mustParse(noQuestion), rcode::FormErr, out);
    EXPECT_EQ(out.size(), kHeaderSize);
    EXPECT_EQ(mustParse(out).header.qdcount, 0);
}

// RFC 6891: a query with an OPT record gets one back, whatever the reply.
TEST(WireBuild, OwnRepliesCarryAnOptWhenTheQueryDid) {
    struct Row {
        const char* name;
        bool sinkhole;  // else SERVFAIL
        std::uint16_t qtype;
        bool doBit;
        std::uint16_t answers;
    } rows[] = {
        {"an error reply", false, type::A, false, 0},
        {"an error reply, DO set", false, type::MX, true, 0},
        {"a sinkhole A", true, type::A, true, 1},
        {"a sinkhole AAAA", true, type::AAAA, false, 1},
        {"an empty sinkhole", true, type::MX, false, 0},
    };
    for (const auto& r : rows) {
        Bytes req = MsgWriter(0x42, flag::RD).question("Ads.Example.NET", r.qtype).opt(4096, r.doBit).take();
        Bytes out;
        if (r.sinkhole) buildSinkhole(mustParse(req), out);
        else buildErrorReply(mustParse(req), rcode::ServFail, out);
        Info info;
        ASSERT_EQ(parse(out, info), WireError::kOk) << r.name;
        EXPECT_EQ(info.header.ancount, r.answers) << r.name;
        EXPECT_EQ(info.header.arcount, 1) << r.name;
        ASSERT_TRUE(info.opt.present) << r.name;
        // The request advertises 4096, but the reply must carry kOwnUDPSize: the field states what
        // the sender of that message can receive. The DO bit, by contrast, is copied from the
        // request.
        EXPECT_EQ(info.opt.udpSize, kOwnUDPSize) << r.name;
        EXPECT_EQ(info.opt.doBit, r.doBit) << r.name;
        EXPECT_TRUE(info.opt.last) << r.name;
        EXPECT_EQ(info.end, out.size()) << r.name;
    }
}

TEST(WireBuild, Sinkhole) {
    struct Row {
        std::uint16_t qtype;
        std::size_t rdlen;  // 0: no record
    } rows[] = {{type::A, 4}, {type::AAAA, 16}, {type::MX, 0}, {type::HTTPS, 0}};
    for (const auto& r : rows) {
        Bytes req = MsgWriter(9, flag::RD).question("Ads.Example.NET", r.qtype).take();
        Bytes out;
        buildSinkhole(mustParse(req), out);
        Info info;
        ASSERT_EQ(parse(out, info), WireError::kOk);
        EXPECT_EQ(info.header.rcode(), rcode::NoError);
        EXPECT_TRUE(info.header.qr());
        EXPECT_FALSE(info.header.ra());
        EXPECT_EQ(info.header.ancount, r.rdlen ? 1 : 0);
        // Runs zero times when no record is expected, so the answer count is checked before it.
        // The ASSERT inside leaves only the lambda.
        forEachRecord(out, info, [&](const Record& rec) {
            Name owner;
            std::size_t end = 0;
            readName(out, rec.start, &owner, end);
            EXPECT_EQ(nameToString(owner), "Ads.Example.NET.");
            EXPECT_EQ(rec.type, r.qtype);
            EXPECT_EQ(rec.ttl, 60u);
            EXPECT_EQ(rec.klass, klass::IN);
            ASSERT_EQ(rec.rdlen, r.rdlen);
            for (std::size_t i = 0; i < rec.rdlen; ++i) EXPECT_EQ(out[rec.rdataOff + i], 0);
        });
    }
}

// A reply of about 1000 bytes: many A records after a CNAME.
Bytes bigAnswer(bool withOpt) {
    MsgWriter w(0x55, flag::QR | flag::RD | flag::RA);
    w.question("big.example.com", type::A);
    // With 16 bytes a record this comes to 12 + 21 + 960 = 993 bytes, and 1004 with the 11-byte
    // OPT.
    for (int i = 0; i < 60; ++i) w.a("", 300, static_cast<std::uint8_t>(i));
    if (withOpt) w.opt(1232);
    return w.take();
}

// At 512 without OPT, 33 bytes of header and question leave room for 29 records: 33 + 29 * 16 =
// 497, and one more would make 513. At 600 with OPT, 34 records fit: 33 + 544 + 11 = 588. A limit
// of 100 is raised to 512, and a message that fits stays as it is, TC clear.
TEST(WireBuild, TruncationKeepsWholeRecordsAndOpt) {
    struct Row {
        const char* name;
        bool opt;
        std::size_t limit;
        std::size_t wantMax;
        bool wantTC;
    } rows[] = {
        {"no EDNS: 512", false, 512, 512, true},
        {"below 512 counts as 512", false, 100, 512, true},
        {"EDNS keeps OPT", true, 600, 600, true},
        {"fits: unchanged", true, 4096, 4096, false},
    };
    for (const auto& r : rows) {
        Bytes m = bigAnswer(r.opt);
        std::size_t before = m.size();
        ASSERT_GT(before, 900u);
        ASSERT_EQ(truncateTo(m, r.limit), WireError::kOk) << r.name;
        EXPECT_LE(m.size(), r.wantMax) << r.name;
        Info info;
        ASSERT_EQ(parse(m, info), WireError::kOk) << r.name;
        EXPECT_EQ(info.header.tc(), r.wantTC) << r.name;
        EXPECT_EQ(info.opt.present, r.opt) << r.name;
        EXPECT_EQ(info.end, m.size()) << r.name;
        if (r.wantTC) {
            EXPECT_GT(info.header.ancount, 0) << r.name;
            EXPECT_LT(info.header.ancount, 60) << r.name;
            // Nothing more would have fit: one more 16-byte record exceeds the limit.
            EXPECT_GT(m.size() + 16, std::max<std::size_t>(r.limit, 512)) << r.name;
        } else {
            EXPECT_EQ(m.size(), before);
        }
    }
}

TEST(WireBuild, TruncationMovesOptFromTheMiddle) {
    MsgWriter w(1, flag::QR);
    w.question("x.example", type::A);
    w.opt(1232);
    for (int i = 0; i < 60; ++i)
        w.rr(Section::Additional, "", type::A, 30, {10, 0, 0, static_cast<std::uint8_t>(i)});
    Bytes m = w.take();
    // OPT first in the additional section: it stays in place and records after it are cut.
    ASSERT_EQ(truncateTo(m, 512), WireError::kOk);
    Info info = mustParse(m);
    EXPECT_TRUE(info.opt.present);
    EXPECT_TRUE(info.header.tc());
    EXPECT_LE(m.size(), 512u);

    // Here the OPT comes after 60 records that cannot fit in 512 bytes, since an A record takes at
    // least 15. It has to survive by moving forward, and the record behind it must not follow it.
    MsgWriter w2(1, flag::QR);
    w2.question("x.example", type::A);
    for (int i = 0; i < 60; ++i)
        w2.rr(Section::Additional, "", type::A, 30, {10, 0, 0, static_cast<std::uint8_t>(i)});
    w2.opt(1232);
    w2.rr(Section::Additional, "", type::A, 30, {10, 0, 1, 1});
    m = w2.take();
    ASSERT_EQ(truncateTo(m, 512), WireError::kOk);
    info = mustParse(m);
    EXPECT_TRUE(info.opt.present);
    EXPECT_TRUE(info.opt.last);
    EXPECT_LE(m.size(), 512u);
}

}  // namespace
}  // namespace wardlet::dns::wire
