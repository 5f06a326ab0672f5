#pragma once

// Whose queries a read of the log or the live stream covers. A client token
// sees its own; an administrator sees every client's, or one client's when
// the "client" parameter names it (the dashboard's "inspect this client").

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth.hpp"
#include "net/message.hpp"

namespace wardlet::api {

// The one client the read is limited to, none for every client; the refusal
// to answer instead: a malformed id 400 `invalid client id "…"`, another
// client's id asked with a client token 403 "admin token required". An id
// that names no client is no error: it owns no address, so it sees nothing.
std::expected<std::optional<std::string>, net::Response> QueryScope(const Identity& who,
                                                                    std::string_view query);

}  // namespace wardlet::api
