#pragma once

// DNS wire codec: building replies and queries, and truncating for UDP.
//
// Public API (namespace wardlet::dns::wire):
//   buildErrorReply(req, rcode, out)   request's ID, QR set, request's opcode, RD and CD
//                               copied for QUERY (both clear otherwise), the first question
//                               echoed as the client spelled it, no records, rcode; AA/RA clear
//   buildSinkhole(req, out)     NOERROR in the same header form; one A 0.0.0.0 or AAAA ::
//                               record (owner = the client's name, IN, TTL 60) for A/AAAA
//                               questions, no records for any other type
//                               Both end with an OPT record (kOwnUDPSize, the request's DO
//                               bit) when the request has one: RFC 6891 wants one in every
//                               reply to a query that sent one.
//   truncateTo(msg, size)       fit a reply into size bytes (below 512 counts as 512): whole
//                               records kept in section order while they fit, the OPT record
//                               kept, TC set when any record was dropped; unchanged when it fits
//   QueryOptions / buildQuery(name, type, id, opts, out)   a one-question query, with an OPT
//                               record when opts.udpSize > 0
//
// `out` is cleared and filled; reusing one buffer avoids heap allocation after warm-up.

#include <cstdint>

#include "dns/wire_message.hpp"

namespace wardlet::dns::wire {

inline constexpr std::uint32_t kSinkholeTTL = 60;
// The payload size our own OPT records advertise: the one that crosses common
// paths without IP fragmentation.
inline constexpr std::uint16_t kOwnUDPSize = 1232;

void buildErrorReply(const Info& req, std::uint8_t rcode, Bytes& out);
void buildSinkhole(const Info& req, Bytes& out);

WireError truncateTo(Bytes& msg, std::size_t size);

struct QueryOptions {
    bool rd = true;
    bool cd = false;
    std::uint16_t udpSize = 0;  // 0: no OPT record
    bool doBit = false;
};

WireError buildQuery(const Name& name, std::uint16_t qtype, std::uint16_t id, QueryOptions opts,
                     Bytes& out);

}  // namespace wardlet::dns::wire
