#pragma once

// One DNS question over UDP to a loopback address, for end-to-end tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "testing/dns_bytes.hpp"

namespace wardlet::testing {

// Sends query to ip:port; the reply, or none once timeout passed.
std::optional<Bytes> AskUDP(const std::string& ip, std::uint16_t port, const Bytes& query,
                            std::chrono::milliseconds timeout);

}  // namespace wardlet::testing
