/*
 * Turns scripted records into multicast DNS datagrams. The socket, the thread, the query parsing
 * and the log all belong to a FakeUpstream; SetScript() wraps the given script in one of that
 * server's own, which encodes each response with makeMdnsResponse() and passes its delay on.
 */
#include "testing/fake_mdns_responder.hpp"
#include "testing/dns_bytes.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace wardlet::testing {
namespace {

constexpr std::uint16_t kTypeCNAME = 5;
constexpr std::uint16_t kTypeNSEC = 47;

// The NSEC type bit map (RFC 4034 section 4.1.2): one block per window of 256
// types that holds any, each as long as its last non-zero byte.
Bytes typeBitMap(const std::vector<std::uint16_t>& types) {
    Bytes out;
    for (int window = 0; window < 256; ++window) {
        std::uint8_t bits[32] = {};
        int used = 0;
        for (auto t : types) {
            if (t >> 8 != window) continue;
            int low = t & 0xff;
            // Bits count from the top of each byte. Types 1 and 28 set 0x40 in byte 0 and 0x08 in
            // byte 3, giving 00 04 40 00 00 08 with the window and length in front.
            bits[low / 8] |= static_cast<std::uint8_t>(0x80 >> (low % 8));
            used = std::max(used, low / 8 + 1);
        }
        if (used == 0) continue;
        out.push_back(static_cast<std::uint8_t>(window));
        out.push_back(static_cast<std::uint8_t>(used));
        out.insert(out.end(), bits, bits + used);
    }
    return out;
}

// Beyond CNAME and NSEC, the address text and not the type decides between 4 and 16 bytes; text
// that is neither kind of address leaves the data empty.
Bytes rdata(const MdnsRecord& r) {
    Bytes out;
    if (r.type == kTypeCNAME) {
        putName(out, r.target);
    } else if (r.type == kTypeNSEC) {
        putName(out, r.owner);  // the next name: this one, the only name of the zone shown
        Bytes map = typeBitMap(r.nsecTypes);
        out.insert(out.end(), map.begin(), map.end());
    } else if (in_addr v4{}; ::inet_pton(AF_INET, r.address.c_str(), &v4) == 1) {
        auto* p = reinterpret_cast<const std::uint8_t*>(&v4);
        out.assign(p, p + 4);
    } else if (in6_addr v6{}; ::inet_pton(AF_INET6, r.address.c_str(), &v6) == 1) {
        auto* p = reinterpret_cast<const std::uint8_t*>(&v6);
        out.assign(p, p + 16);
    }
    return out;
}

void putRecord(Bytes& b, const MdnsRecord& r) {
    putName(b, r.owner);
    put16(b, r.type);
    put16(b, 0x8001);  // IN with the cache-flush bit, as responders send unique records
    // The TTL is 32 bits, written as two halves: 120 seconds.
    put16(b, 0);
    put16(b, 120);
    Bytes data = rdata(r);
    put16(b, static_cast<std::uint16_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

}  // namespace

Bytes makeMdnsResponse(const Ask& ask, const MdnsResponse& response) {
    Bytes b;
    // The sum wraps at 16 bits: ID 65535 with a delta of 1 becomes 0.
    put16(b, static_cast<std::uint16_t>(ask.id + response.idDelta));
    put16(b, response.qr ? 0x8400 : 0);  // QR and AA, or a plain query
    put16(b, 1);
    put16(b, static_cast<std::uint16_t>(response.answers.size()));
    put16(b, 0);
    put16(b, static_cast<std::uint16_t>(response.additional.size()));
    putName(b, ask.qname);
    put16(b, ask.qtype);
    put16(b, ask.qclass);
    for (const auto& r : response.answers) putRecord(b, r);
    for (const auto& r : response.additional) putRecord(b, r);
    return b;
}

// The empty script replaces the server's default one, which would send a reply.
FakeMdnsResponder::FakeMdnsResponder(const std::string& ip) : ip_(ip), server_(ip) { SetScript({}); }

boost::asio::ip::udp::endpoint FakeMdnsResponder::Endpoint() const {
    return {boost::asio::ip::make_address(ip_), server_.Port()};
}

void FakeMdnsResponder::SetScript(Script script) {
    server_.SetScript([script = std::move(script)](const Ask& ask) {
        std::vector<Send> out;
        // Calling an empty std::function throws, so no script means no datagrams.
        if (!script) return out;
        for (const auto& r : script(ask)) out.push_back({makeMdnsResponse(ask, r), r.delay});
        return out;
    });
}

}  // namespace wardlet::testing
