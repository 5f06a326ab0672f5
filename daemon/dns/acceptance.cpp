/*
 * Sorts a raw DNS message into serve, drop or refuse with cheap header checks before the full
 * parse, so a message refused on its opcode or counts is never parsed by accept, and turns a
 * refusal into a reply built from the request's own header.
 */
#include "dns/acceptance.hpp"

#include "dns/wire_build.hpp"

namespace wardlet::dns {

namespace {
constexpr std::uint16_t kZ = 0x0040;
}

Acceptance accept(std::span<const std::uint8_t> msg, wire::Info& info) {
    wire::Header h;
    if (!wire::readHeader(msg, h) || h.qr()) return Acceptance::Drop;
    if (h.opcode() != wire::opcode::Query && h.opcode() != wire::opcode::Notify) return Acceptance::NotImp;
    if (h.qdcount != 1 || h.ancount > 1 || h.nscount > 1 || h.arcount > 2) return Acceptance::FormErr;
    if (wire::parse(msg, info) != wire::WireError::kOk) return Acceptance::FormErr;
    return Acceptance::Serve;
}

void buildRefusal(std::span<const std::uint8_t> msg, Acceptance why, wire::Bytes& out) {
    wire::Header req;
    wire::readHeader(msg, req);
    out.assign(wire::kHeaderSize, 0);
    wire::Header h;
    h.id = req.id;
    std::uint16_t flags = req.flags | wire::flag::QR;
    // Opcode and code are zeroed so the ORs below set them instead of mixing with the request's
    // bits; for NOTIMP, opcode 2 comes back as 0x1000.
    flags &= static_cast<std::uint16_t>(~(wire::flag::AA | kZ | 0x7800 | 0x000f));
    if (why == Acceptance::NotImp) {
        flags |= static_cast<std::uint16_t>(req.opcode() << 11) | wire::rcode::NotImp;
    } else {
        flags |= wire::rcode::FormErr;
    }
    h.flags = flags;
    wire::writeHeader(out, h);
    // RFC 6891: an OPT answers an OPT, when the query's can be read at all.
    wire::Info info;
    // accept refuses on counts, such as two answers, before it parses, so the message is parsed
    // here.
    if (why == Acceptance::FormErr && wire::parse(msg, info) == wire::WireError::kOk && info.opt.present)
        (void)wire::addOpt(out, wire::kOwnUDPSize, info.opt.doBit);
}

}  // namespace wardlet::dns
