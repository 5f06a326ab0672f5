// Differential test: our codec against libknot's packet parser on generated, real-shaped
// messages (fixed seed): queries with and without EDNS0, and answers with compressed
// CNAME chains, MX, NS, SOA, TXT and glue records.

#include <gtest/gtest.h>

#include <random>
#include <string>

extern "C" {
#include <libknot/libknot.h>
}

#include "dns/wire_build.hpp"
#include "dns/wire_message.hpp"
#include "dns/wire_test_util.hpp"

namespace wardlet::dns::wire {
namespace {

using test::MsgWriter;

// Builds random but well-formed messages from one seeded engine. Each draw advances rng_, so
// adding or reordering pick() calls changes every message after it.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    std::string label() {
        static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
        std::string s;
        int n = pick(1, 20);
        // sizeof counts the terminating NUL, so the last usable index is sizeof - 2: 63
        // characters, indexes 0 to 62. Mixed case gives the spelling and lowercase checks
        // something to compare.
        for (int i = 0; i < n; ++i) s += kChars[pick(0, sizeof kChars - 2)];
        return s;
    }
    // The longest result is five labels of 20 plus "example": 5 * 21 + 8 + 1 = 114 bytes on the
    // wire. That leaves room under the 255-byte name limit for the prefixes and CNAME labels added
    // elsewhere.
    std::string name() {
        std::string s;
        int n = pick(1, 5);
        for (int i = 0; i < n; ++i) s += label() + ".";
        return s + (pick(0, 1) ? "com" : "example");
    }

    Bytes message() {
        static constexpr std::uint16_t kTypes[] = {type::A, type::AAAA, type::HTTPS, type::MX,
                                                   type::TXT, type::NS, type::SOA, type::CNAME};
        std::uint16_t qt = kTypes[pick(0, std::size(kTypes) - 1)];
        // Three messages in four are responses; the rest are queries that carry a question and
        // perhaps an OPT record.
        bool response = pick(0, 3) != 0;
        std::uint16_t flags = response ? static_cast<std::uint16_t>(flag::QR | flag::RD | flag::RA |
                                                                     (pick(0, 5) == 0 ? rcode::NXDomain : 0))
                                       : static_cast<std::uint16_t>(flag::RD | (pick(0, 3) == 0 ? flag::CD : 0));
        MsgWriter w(static_cast<std::uint16_t>(pick(0, 65535)), flags);
        w.question(name(), qt);
        if (response) {
            int chain = pick(0, 3);
            for (int i = 0; i < chain; ++i) {
                // CNAME whose target compresses against the question's last labels.
                std::string t = label();
                Bytes rd{static_cast<std::uint8_t>(t.size())};
                rd.insert(rd.end(), t.begin(), t.end());
                // 0xC00C points to offset 12, the question name right after the header, so the
                // target is the new label followed by the whole question name.
                rd.insert(rd.end(), {0xC0, 0x0C});
                w.rrBytes(Section::Answer, "", type::CNAME, static_cast<std::uint32_t>(pick(1, 86400)), rd);
            }
            int answers = pick(0, 12);
            for (int i = 0; i < answers; ++i) answer(w, qt);
            if (pick(0, 2) == 0) {
                Bytes soa;
                appendName(soa, "ns1." + name());
                appendName(soa, "hostmaster." + name());
                // Stands for the five 32-bit SOA numbers after the two names; their values do not
                // matter here, but their 20 bytes must be present for knot to accept the RDATA.
                soa.insert(soa.end(), 20, 7);
                w.rrBytes(Section::Authority, "", type::SOA, 900, soa);
            }
            int glue = pick(0, 4);
            for (int i = 0; i < glue; ++i)
                w.rr(Section::Additional, "ns" + std::to_string(i) + "." + name(), type::A, 3600,
                     {192, 0, 2, static_cast<std::uint8_t>(i)});
        }
        // Two messages in three get an OPT record. It is added last, after any glue, so truncation
        // has to move it forward when records before it are dropped.
        if (pick(0, 2) != 0) w.opt(static_cast<std::uint16_t>(pick(0, 1) ? 1232 : pick(512, 4096)), pick(0, 1));
        return w.take();
    }

private:
    // Bounds are inclusive. The mapping from engine output to integers is up to the standard
    // library, so the same seed can give other messages on another platform.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Writes the name uncompressed, so the RDATA does not depend on where it lands in the message.
    static void appendName(Bytes& out, const std::string& text) {
        Name n;
        nameFromText(text, n);
        out.insert(out.end(), n.wire().begin(), n.wire().end());
    }
    void answer(MsgWriter& w, std::uint16_t qt) {
        auto ttl = static_cast<std::uint32_t>(pick(0, 100000));
        switch (qt) {
            case type::AAAA: {
                Bytes rd(16, static_cast<std::uint8_t>(pick(0, 255)));
                w.rrBytes(Section::Answer, "", qt, ttl, rd);
                break;
            }
            case type::MX: {
                Bytes rd{0, static_cast<std::uint8_t>(pick(0, 50))};
                appendName(rd, "mx." + name());
                w.rrBytes(Section::Answer, "", qt, ttl, rd);
                break;
            }
            case type::TXT: {
                // Two labels make at most 40 characters, which fits the single length byte of a
                // TXT string.
                std::string t = label() + label();
                Bytes rd{static_cast<std::uint8_t>(t.size())};
                rd.insert(rd.end(), t.begin(), t.end());
                w.rrBytes(Section::Answer, "", qt, ttl, rd);
                break;
            }
            case type::NS: {
                Bytes rd;
                appendName(rd, "ns." + name());
                w.rrBytes(Section::Answer, "", qt, ttl, rd);
                break;
            }
            // HTTPS, SOA and CNAME questions also get A records here. The parsers compare
            // structure, so an answer need not match the question's type.
            default:
                w.rr(Section::Answer, "", type::A, ttl,
                     {10, static_cast<std::uint8_t>(pick(0, 255)), 0, static_cast<std::uint8_t>(pick(0, 255))});
        }
    }

    std::mt19937 rng_;
};

// Owns a libknot packet laid over its own copy of the message. The packet refers to wire's buffer,
// so wire must live as long as pkt, and copying is disabled to keep pkt from being freed twice.
struct KnotPacket {
    explicit KnotPacket(const Bytes& m) : wire(m) {
        pkt = knot_pkt_new(wire.data(), static_cast<std::uint16_t>(wire.size()), nullptr);
        // NOCANON keeps knot from lowercasing names inside records, and KEEPWIRE leaves the buffer
        // as given. Check rc before using pkt, which is null when allocation failed.
        rc = pkt ? knot_pkt_parse(pkt, KNOT_PF_NOCANON | KNOT_PF_KEEPWIRE) : KNOT_ENOMEM;
    }
    ~KnotPacket() { knot_pkt_free(pkt); }
    KnotPacket(const KnotPacket&) = delete;
    KnotPacket& operator=(const KnotPacket&) = delete;

    std::uint16_t count(knot_section_t s) const { return knot_pkt_section(pkt, s)->count; }

    Bytes wire;
    knot_pkt_t* pkt = nullptr;
    int rc = 0;
};

// Parses m with both codecs and compares question, section counts, EDNS fields and TC. A failed
// ASSERT returns from this helper alone, so callers that must stop have to test HasFatalFailure().
void expectSame(const Bytes& m, const char* what, int i) {
    Info ours;
    ASSERT_EQ(parse(m, ours), WireError::kOk) << what << " #" << i;
    KnotPacket k(m);
    ASSERT_EQ(k.rc, KNOT_EOK) << what << " #" << i << ": " << knot_strerror(k.rc);
    const knot_dname_t* qname = knot_pkt_wire_qname(k.pkt);
    ASSERT_NE(qname, nullptr);
    auto ourName = ours.question.name.wire();
    // The sizes must agree first, because std::equal below reads that many bytes from qname
    // without a bound of its own.
    ASSERT_EQ(knot_dname_size(qname), ourName.size()) << what << " #" << i;
    EXPECT_TRUE(std::equal(ourName.begin(), ourName.end(), qname)) << what << " #" << i;
    // knot keeps two forms of the question name: the spelling on the wire, compared above, and a
    // lowercase one, which must equal the result of lowerName.
    Name lower = ours.question.name;
    lowerName(lower);
    EXPECT_TRUE(std::equal(lower.wire().begin(), lower.wire().end(), knot_pkt_qname(k.pkt))) << what << " #" << i;
    EXPECT_EQ(knot_pkt_qtype(k.pkt), ours.question.type) << what << " #" << i;
    EXPECT_EQ(knot_pkt_qclass(k.pkt), ours.question.klass) << what << " #" << i;
    // knot's counts come from the records it parsed, ours from the header, so a truncated copy
    // whose header counts were not rewritten fails here.
    EXPECT_EQ(k.count(KNOT_ANSWER), ours.header.ancount) << what << " #" << i;
    EXPECT_EQ(k.count(KNOT_AUTHORITY), ours.header.nscount) << what << " #" << i;
    EXPECT_EQ(k.count(KNOT_ADDITIONAL), ours.header.arcount) << what << " #" << i;
    EXPECT_EQ(knot_pkt_has_edns(k.pkt), ours.opt.present) << what << " #" << i;
    if (ours.opt.present) {
        EXPECT_EQ(knot_edns_get_payload(k.pkt->opt_rr), ours.opt.udpSize) << what << " #" << i;
        EXPECT_EQ(knot_pkt_has_dnssec(k.pkt), ours.opt.doBit) << what << " #" << i;
    }
    EXPECT_EQ(static_cast<bool>(knot_wire_get_tc(k.wire.data())), ours.header.tc()) << what << " #" << i;
}

TEST(WireKnot, ParseAndTruncationAgreeWithKnot) {
    Generator gen(20240613);
    int truncated = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes m = gen.message();
        expectSame(m, "generated", i);
        Bytes t = m;
        ASSERT_EQ(truncateTo(t, 512), WireError::kOk);
        // A changed size means truncation took place. Generated questions end by byte 12 + 114 + 4
        // = 130, so even with a bare 11-byte OPT record the result fits well within 512.
        if (t.size() != m.size()) {
            ++truncated;
            EXPECT_LE(t.size(), 512u);
            expectSame(t, "truncated", i);
        }
        // Patching copies keeps them valid for knot too.
        Info info;
        parse(m, info);
        // TTLs are drawn from both sides of 100, so the subtraction and the floor both occur: 3600
        // becomes 3500, while 40 becomes 1.
        shiftTTL(m, info, 100);
        setID(m, 1);
        expectSame(m, "patched", i);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(truncated, 50);  // the corpus does exercise truncation
}

TEST(WireKnot, BothRefuseBrokenNames) {
    // Each tail starts at offset 12, right after the header. So {0xC0, 12} points to itself, and
    // {0xC0, 18} skips its own two bytes plus type and class to reach the name placed behind them.
    struct Row {
        const char* name;
        Bytes tail;
    } rows[] = {
        {"pointer to itself", {0xC0, 12, 0, 1, 0, 1}},
        {"forward pointer", {0xC0, 18, 0, 1, 0, 1, 1, 'a', 0}},
        {"label past the end", {9, 'a', 'b'}},
        {"reserved label type", {0x80, 0, 0, 1, 0, 1}},
    };
    for (const auto& r : rows) {
        Bytes m(kHeaderSize, 0);
        // Sets QDCOUNT to 1. With all counts zero, parse would accept the bare header and never
        // look at the tail.
        put16(m, 4, 1);
        m.insert(m.end(), r.tail.begin(), r.tail.end());
        Info info;
        EXPECT_NE(parse(m, info), WireError::kOk) << r.name;
        KnotPacket k(m);
        EXPECT_NE(k.rc, KNOT_EOK) << r.name;
    }
}

}  // namespace
}  // namespace wardlet::dns::wire
