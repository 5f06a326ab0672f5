#pragma once

#include <string>
#include <string_view>

namespace wardlet::model {

// Canonical text of the IP address in host, host:port, [IPv6]:port or IPv6
// with a zone (IPv4-mapped addresses as dotted IPv4); empty when there is none.
std::string NormIP(std::string_view text);

}  // namespace wardlet::model
