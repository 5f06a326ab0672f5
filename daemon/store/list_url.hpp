#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::store {

// The one text form in which a user blocklist source is stored, whoever adds
// it (the API, an import, a replica sync), so that the same address written
// differently is still one source: trimmed, scheme and host in lower case.
// Anything but an http or https URL with a host fails with the text the API
// shows: "enter a full http(s) URL".
Result<std::string> CanonicalListURL(std::string_view text);

}  // namespace wardlet::store
