#pragma once

// Reading multicast DNS responses: which addresses of a datagram answer the
// asked name and type, and whether it denies that type.

#include <cstdint>
#include <span>
#include <vector>

#include "base/ip.hpp"
#include "dns/wire_message.hpp"

namespace wardlet::localdns {

inline constexpr std::uint16_t kTypeNSEC = 47;

struct Match {
    std::vector<base::IPAddr> addresses;  // in record order
    bool nodata = false;                  // the type was denied and no address given

    // A result that ends the asking: addresses, or a denial.
    bool decisive() const { return !addresses.empty() || nodata; }
};

// The answer section's records owned by name (compared ignoring letter case):
// each A (for type A) or AAAA (for type AAAA) record with a well-formed address
// is kept; an NSEC record whose type bit map lacks qtype denies it; every other
// record (CNAME included) is ignored. nodata holds only when nothing was kept.
Match mdnsMatch(std::span<const std::uint8_t> msg, const dns::wire::Info& info, const dns::wire::Name& name,
                std::uint16_t qtype);

// mdnsMatch of a datagram that is a well-formed response (QR set) carrying the
// asked message ID; an empty Match for anything else.
Match readReply(std::span<const std::uint8_t> datagram, std::uint16_t id, const dns::wire::Name& name,
                std::uint16_t qtype);

}  // namespace wardlet::localdns
