#pragma once

#include <cstdint>
#include <span>

#include "dns/wire_message.hpp"

namespace wardlet::dns {

// What the UDP and TCP listeners do with a message before any handler sees it.
enum class Acceptance {
    Serve,    // pass to ServeDNS; info holds the parse
    Drop,     // no reply: a response, or not even a header
    NotImp,   // answer NOTIMP: an opcode other than QUERY and NOTIFY
    FormErr,  // answer FORMERR: section counts out of bounds, or a body that does not parse
};

// One question, at most one answer and one authority record, at most two
// additional records; opcode QUERY or NOTIFY; not a response.
Acceptance accept(std::span<const std::uint8_t> msg, wire::Info& info);

// The refusal for NotImp or FormErr: the request's header with QR set, AA and Z
// cleared, opcode 0 (NOTIMP keeps the request's), the code, and no sections;
// a FORMERR to a message that parses with an OPT record ends with our own.
void buildRefusal(std::span<const std::uint8_t> msg, Acceptance why, wire::Bytes& out);

}  // namespace wardlet::dns
