/*
 * Decides what one received datagram says about a name and record type. A datagram that parses as
 * a response with the query's ID has its records walked once, gathering addresses from the answers
 * owned by the name and noting any NSEC record that rules the type out. Malformed records are
 * passed over without discarding the rest.
 */
#include "localdns/mdns_match.hpp"

#include <algorithm>
#include <optional>

namespace wardlet::localdns {
namespace wire = dns::wire;
namespace {

// Whether an NSEC record's rdata is well formed and its type bit map (RFC 4034
// section 4.1.2) lacks qtype. The next name may be compressed, as multicast
// responders are allowed to.
bool deniesType(std::span<const std::uint8_t> msg, const wire::Record& r, std::uint16_t qtype) {
    std::size_t off = 0;
    if (wire::readName(msg, r.rdataOff, nullptr, off) != wire::WireError::kOk || off > r.end) return false;
    bool listed = false;
    while (off < r.end) {
        if (off + 2 > r.end) return false;
        const std::uint8_t window = msg[off];
        const std::uint8_t len = msg[off + 1];
        if (len == 0 || len > 32 || off + 2 + len > r.end) return false;
        const std::size_t byte = (qtype & 0xff) / 8;
        // The window is the type's high byte, and bits count from the top of each byte: AAAA, type
        // 28, is window 0, byte 3, mask 0x80 >> 4 = 0x08.
        if (window == qtype >> 8 && byte < len && (msg[off + 2 + byte] & (0x80 >> (qtype % 8)))) listed = true;
        off += 2 + len;
    }
    // Reached only once the whole map has proved well formed, so a damaged record never counts as
    // a denial.
    return !listed;
}

std::optional<base::IPAddr> address(std::span<const std::uint8_t> msg, const wire::Record& r) {
    base::IPAddr ip;
    if (r.type == wire::type::A && r.rdlen == 4) {
        // IPv4 is held in mapped form, ::ffff:a.b.c.d, with its four bytes last.
        ip.bytes[10] = ip.bytes[11] = 0xff;
        std::copy_n(msg.begin() + static_cast<std::ptrdiff_t>(r.rdataOff), 4, ip.bytes.begin() + 12);
        return ip;
    }
    if (r.type == wire::type::AAAA && r.rdlen == 16) {
        std::copy_n(msg.begin() + static_cast<std::ptrdiff_t>(r.rdataOff), 16, ip.bytes.begin());
        return ip;
    }
    return std::nullopt;
}

}  // namespace

Match mdnsMatch(std::span<const std::uint8_t> msg, const wire::Info& info, const wire::Name& name,
                std::uint16_t qtype) {
    Match m;
    bool denied = false;
    wire::forEachRecord(msg, info, [&](const wire::Record& r) {
        if (r.section != wire::Section::Answer) return;
        wire::Name owner;
        std::size_t end = 0;
        if (wire::readName(msg, r.start, &owner, end) != wire::WireError::kOk || !wire::equalFold(owner, name))
            return;
        if (r.type == qtype) {
            if (auto ip = address(msg, r)) m.addresses.push_back(*ip);
        } else if (r.type == kTypeNSEC && deniesType(msg, r, qtype)) {
            denied = true;
        }
    });
    // Settled after the walk because an NSEC record may come before an address; an address found
    // anywhere in the answers outweighs the denial.
    m.nodata = denied && m.addresses.empty();
    return m;
}

Match readReply(std::span<const std::uint8_t> datagram, std::uint16_t id, const wire::Name& name,
                std::uint16_t qtype) {
    wire::Info info;
    // The header fields are read only after parsing has succeeded, so the order of these tests
    // matters.
    if (wire::parse(datagram, info) != wire::WireError::kOk || !info.header.qr() || info.header.id != id) return {};
    return mdnsMatch(datagram, info, name, qtype);
}

}  // namespace wardlet::localdns
