#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::platform {

// A dns_sd.h failure as our errors read: "DNSServiceRegister: error -65548 (name conflict)".
Error dnssdError(std::string_view call, std::int32_t code);

}  // namespace wardlet::platform
