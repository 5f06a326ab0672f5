#pragma once

namespace wardlet::platform {

// avahi's compatibility layer warns on standard error at first use unless told
// not to; an operator's own setting is left alone. Call before the first
// dns_sd.h call.
void quietCompatLayer();

}  // namespace wardlet::platform
