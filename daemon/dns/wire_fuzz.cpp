// Fuzz target over the wire codec: parsing, the record walk, TTL and name patching,
// truncation, OPT removal and addition, the replies and queries built from a parsed
// request, and the text helpers (names and type mnemonics, both ways) on the raw bytes.
// Any inconsistency traps.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dns/wire_build.hpp"
#include "dns/wire_message.hpp"
#include "dns/wire_name.hpp"
#include "testing/fuzz_check.hpp"

using namespace wardlet::dns::wire;

namespace {


bool parses(std::span<const std::uint8_t> m) {
    Info info;
    return parse(m, info) == WireError::kOk;
}

// A mnemonic reads back as its type, in any case and as TYPEnnn.
void checkType(std::uint16_t t) {
    wardlet::testing::fuzzCheck(TypeFromText("TYPE" + std::to_string(t)) == t);
    wardlet::testing::fuzzCheck(TypeFromText(std::to_string(t)) == t);
    std::string_view name = TypeName(t);
    if (name.empty()) return;
    wardlet::testing::fuzzCheck(TypeFromText(name) == t);
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    wardlet::testing::fuzzCheck(TypeFromText(lower) == t);
}

// The input taken as text: a name that reads in writes back as the same name, and a
// type that reads in has a consistent mnemonic.
void checkText(std::string_view text) {
    if (auto t = TypeFromText(text)) checkType(*t);
    Name n;
    if (nameFromText(text, n) != WireError::kOk) return;
    Name back;
    wardlet::testing::fuzzCheck(nameFromText(nameToString(n), back) == WireError::kOk);
    wardlet::testing::fuzzCheck(back == n);
}

// A query for the question parses back with that question and the OPT asked for.
void checkQuery(const Question& q, std::uint16_t id, std::uint16_t udpSize, bool doBit) {
    Bytes out;
    if (buildQuery(q.name, q.type, id, QueryOptions{.udpSize = udpSize, .doBit = doBit}, out) !=
        WireError::kOk)
        return;
    Info qi;
    wardlet::testing::fuzzCheck(parse(out, qi) == WireError::kOk);
    wardlet::testing::fuzzCheck(qi.hasQuestion && qi.question.name == q.name && qi.question.type == q.type);
    wardlet::testing::fuzzCheck(qi.opt.present == (udpSize > 0));
    if (udpSize > 0) wardlet::testing::fuzzCheck(qi.opt.doBit == doBit);
    wardlet::testing::fuzzCheck(udpLimit(qi) >= 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    checkText(std::string_view(reinterpret_cast<const char*>(data), size));
    // Two input bytes pick the query's options, so the builders see every combination.
    std::uint16_t knob = size >= 2 ? static_cast<std::uint16_t>(data[size - 2] << 8 | data[size - 1]) : 0;
    checkType(knob);

    Info info;
    if (parse(in, info) != WireError::kOk) return 0;
    wardlet::testing::fuzzCheck(udpLimit(info) >= 512);
    wardlet::testing::fuzzCheck(info.end <= size && info.questionEnd <= info.end);

    if (info.hasQuestion) {
        // The text form reads back as the same name.
        char buf[kMaxNameText];
        std::size_t n = nameToText(info.question.name, buf);
        wardlet::testing::fuzzCheck(n <= kMaxNameText);
        Name back;
        wardlet::testing::fuzzCheck(nameFromText(std::string_view(buf, n), back) == WireError::kOk);
        wardlet::testing::fuzzCheck(back == info.question.name);
        (void)workingName(info.question.name);
        wardlet::testing::fuzzCheck(nameToString(info.question.name) == std::string_view(buf, n));
        checkQuery(info.question, knob, static_cast<std::uint16_t>(knob & 0x7fff), (knob & 0x8000) != 0);
    }
    (void)minTTL(in, info);

    Bytes m(in.begin(), in.end());
    shiftTTL(m, info, 17);
    setID(m, 0xABCD);
    if (info.hasQuestion) {
        Name lower = info.question.name;
        lowerName(lower);
        wardlet::testing::fuzzCheck(matchQuestionCase(m, info, lower));
    }
    Info again;
    // A hostile name may point into a TTL or ID field, which the patches rewrite; such
    // a copy may stop parsing (the cache refuses those messages), but must not crash.
    if (parse(m, again) != WireError::kOk) return 0;
    if (info.hasQuestion) wardlet::testing::fuzzCheck(equalFold(again.question.name, info.question.name));

    for (std::size_t limit : {std::size_t{0}, std::size_t{512}, std::size_t{1232}, size / 2}) {
        Bytes t = m;
        wardlet::testing::fuzzCheck(truncateTo(t, limit) == WireError::kOk);
        Info ti;
        wardlet::testing::fuzzCheck(parse(t, ti) == WireError::kOk);
        std::size_t cap = limit < kMinUDPSize ? kMinUDPSize : limit;
        if (m.size() <= cap) {
            wardlet::testing::fuzzCheck(t == m);
        } else {
            // Only the questions and a bare OPT record may exceed the limit.
            wardlet::testing::fuzzCheck(t.size() <= cap || t.size() <= ti.questionEnd + 11);
            wardlet::testing::fuzzCheck(t.size() <= m.size());
        }
        wardlet::testing::fuzzCheck(info.opt.present == ti.opt.present);
    }

    Bytes s = m;
    Info si = again;
    stripOpt(s, si);
    wardlet::testing::fuzzCheck(parses(s));
    wardlet::testing::fuzzCheck(!si.opt.present);
    // addOpt appends at the very end, so bytes past the last record go first.
    s.resize(si.end);
    if (addOpt(s, knob, (knob & 1) != 0) == WireError::kOk) {
        Info oi;
        wardlet::testing::fuzzCheck(parse(s, oi) == WireError::kOk);
        wardlet::testing::fuzzCheck(oi.opt.present && oi.opt.udpSize == knob && oi.opt.doBit == ((knob & 1) != 0));
        wardlet::testing::fuzzCheck(udpLimit(oi) >= 512);
    }

    Bytes ttl = m;
    setTTL(ttl, again, knob);
    Info tti;
    // The same caveat as above: a name may live inside a TTL.
    if (parse(ttl, tti) == WireError::kOk) (void)minTTL(ttl, tti);

    Bytes out;
    buildErrorReply(info, rcode::ServFail, out);
    wardlet::testing::fuzzCheck(parses(out));
    buildSinkhole(info, out);
    wardlet::testing::fuzzCheck(parses(out));
    return 0;
}
