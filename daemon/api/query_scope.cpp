/*
 * Settles whose queries a read covers, checking the form of the id before the caller's rights, so
 * a malformed id answers 400 to a client token as well.
 */
#include "api/query_scope.hpp"

#include "api/answer.hpp"
#include "api/enroll.hpp"
#include "api/params.hpp"
#include "base/strings.hpp"

namespace wardlet::api {

std::expected<std::optional<std::string>, net::Response> QueryScope(const Identity& who,
                                                                    std::string_view query) {
    const std::string asked = QueryValue(query, "client");
    if (!asked.empty() && !ValidClientID(asked))
        return std::unexpected(Fail(400, "invalid client id " + base::quote(asked)));
    if (!who.admin) {
        if (!asked.empty() && asked != who.client)
            return std::unexpected(Fail(403, "admin token required"));
        return who.client;
    }
    // An empty parameter reads the same as a missing one, so "client=" covers every client.
    if (asked.empty()) return std::nullopt;
    return asked;
}

}  // namespace wardlet::api
