#pragma once

// Who is calling: the administrator (the API token, or anyone on a daemon
// without one), a replica (the sync token, on the bundle path only) or an
// enrolled client (a client token, looked up by its digest in the store).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/message.hpp"

namespace wardlet::api {

struct Identity {
    bool admin = false;
    bool sync = false;
    std::string client;  // the enrolled client's id; empty otherwise
};

// Equal texts, in time independent of their content (lengths may show).
bool TokensEqual(std::string_view a, std::string_view b);

// The first Authorization header with "Bearer " removed; empty for a blank
// token.
std::string_view BearerToken(const net::Headers& headers);

// The bearer token, else the "token" query parameter; empty when neither
// gives one.
std::string PresentedToken(const net::Request& request);

// A refused request's answer, or the caller's identity.
using AuthResult = std::expected<Identity, net::Response>;

class Authenticator {
public:
    struct Config {
        std::string token;      // empty: every caller is an administrator
        std::string syncToken;  // empty: no sync identity
        // The client holding a token; any error counts as none.
        std::function<Result<std::string>(std::string_view token)> clientByToken;
    };
    explicit Authenticator(Config config) : c_(std::move(config)) {}

    // The identity of a request to the clean path.
    AuthResult Authenticate(const net::Request& request, std::string_view path) const;
    // The same without the store: none when only the store can tell (an
    // unknown token that may be a client's). Safe on an I/O thread.
    std::optional<AuthResult> Quick(const net::Request& request, std::string_view path) const;

    bool HasToken() const { return !c_.token.empty(); }
    const std::string& Token() const { return c_.token; }
    const std::string& SyncToken() const { return c_.syncToken; }

private:
    Config c_;
};

}  // namespace wardlet::api
