#pragma once

#include <string_view>

namespace wardlet::base {

// Names the calling thread, so profiles and `top -H` show who does what.
// Longer names are cut to the 15 bytes the kernel keeps.
void setThreadName(std::string_view name);

}  // namespace wardlet::base
