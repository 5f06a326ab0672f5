#pragma once

// Pairing a DNS reply with the query it answers, shared by every client side
// (the upstream exchange and the daemon's own stub resolver).
//
//   randomQueryID()                 a fresh message ID from OpenSSL's generator
//   judgeReply(reply, id, question) Accept when the reply carries the ID, QR set and
//                                   the question (name ignoring letter case, type,
//                                   class) of the ask; Discard when it belongs to
//                                   something else; Malformed when its ID matches
//                                   but the message does not parse

#include <cstdint>
#include <span>

#include "dns/wire_message.hpp"

namespace wardlet::dns {

std::uint16_t randomQueryID();

enum class ReplyVerdict { Accept, Discard, Malformed };

ReplyVerdict judgeReply(std::span<const std::uint8_t> reply, std::uint16_t id,
                        const wire::Question& asked);

}  // namespace wardlet::dns
