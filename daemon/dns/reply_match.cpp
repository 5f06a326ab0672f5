#include "dns/reply_match.hpp"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace wardlet::dns {

// Drawn in blocks per thread: one generator call per 128 queries.
std::uint16_t randomQueryID() {
    thread_local std::array<std::uint16_t, 128> block;
    thread_local std::size_t next = block.size();
    if (next == block.size()) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(block.data()), sizeof(block)) != 1) {
            // The generator failing is not a reason to stop answering; fall back
            // to a weaker source rather than a fixed ID.
            for (auto& v : block) v = static_cast<std::uint16_t>(std::random_device{}());
        }
        next = 0;
    }
    return block[next++];
}

ReplyVerdict judgeReply(std::span<const std::uint8_t> reply, std::uint16_t id,
                        const wire::Question& asked) {
    wire::Header h;
    if (!wire::readHeader(reply, h) || h.id != id || !h.qr()) return ReplyVerdict::Discard;
    wire::Info info;
    if (wire::parse(reply, info) != wire::WireError::kOk) return ReplyVerdict::Malformed;
    if (!info.hasQuestion || info.header.qdcount != 1 || info.question.type != asked.type ||
        info.question.klass != asked.klass || !wire::equalFold(info.question.name, asked.name))
        return ReplyVerdict::Discard;
    return ReplyVerdict::Accept;
}

}  // namespace wardlet::dns
