// libFuzzer target over the wire codec: parsing, the record walk, TTL and name patching,
// truncation and the replies built from a parsed request. Any inconsistency traps.

#include <cstddef>
#include <cstdint>
#include <span>

#include "dns/wire_build.hpp"
#include "dns/wire_message.hpp"
#include "dns/wire_name.hpp"

using namespace wardlet::dns::wire;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool parses(std::span<const std::uint8_t> m) {
    Info info;
    return parse(m, info) == WireError::kOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    Info info;
    if (parse(in, info) != WireError::kOk) return 0;
    check(info.end <= size && info.questionEnd <= info.end);

    if (info.hasQuestion) {
        // The text form reads back as the same name.
        char buf[kMaxNameText];
        std::size_t n = nameToText(info.question.name, buf);
        check(n <= kMaxNameText);
        Name back;
        check(nameFromText(std::string_view(buf, n), back) == WireError::kOk);
        check(back == info.question.name);
        (void)workingName(info.question.name);
    }
    (void)minTTL(in, info);

    Bytes m(in.begin(), in.end());
    shiftTTL(m, info, 17);
    setID(m, 0xABCD);
    if (info.hasQuestion) {
        Name lower = info.question.name;
        lowerName(lower);
        check(matchQuestionCase(m, info, lower));
    }
    Info again;
    // A hostile name may point into a TTL or ID field, which the patches rewrite; such
    // a copy may stop parsing (the cache refuses those messages), but must not crash.
    if (parse(m, again) != WireError::kOk) return 0;
    if (info.hasQuestion) check(equalFold(again.question.name, info.question.name));

    for (std::size_t limit : {std::size_t{0}, std::size_t{512}, std::size_t{1232}, size / 2}) {
        Bytes t = m;
        check(truncateTo(t, limit) == WireError::kOk);
        Info ti;
        check(parse(t, ti) == WireError::kOk);
        std::size_t cap = limit < kMinUDPSize ? kMinUDPSize : limit;
        if (m.size() <= cap) {
            check(t == m);
        } else {
            // Only the questions and a bare OPT record may exceed the limit.
            check(t.size() <= cap || t.size() <= ti.questionEnd + 11);
            check(t.size() <= m.size());
        }
        check(info.opt.present == ti.opt.present);
    }

    Bytes s = m;
    Info si = again;
    stripOpt(s, si);
    check(parses(s));

    Bytes out;
    buildErrorReply(info, rcode::ServFail, out);
    check(parses(out));
    buildSinkhole(info, out);
    check(parses(out));
    return 0;
}
