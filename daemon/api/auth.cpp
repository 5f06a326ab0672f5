/*
 * Works out who sent a request. Quick decides everything that needs only the configured tokens and
 * the path, and Authenticate adds the client lookup for what Quick leaves open.
 */
#include "api/auth.hpp"

#include <openssl/crypto.h>

#include "api/params.hpp"

namespace wardlet::api {
namespace {

bool needsNoToken(std::string_view path) {
    return !path.starts_with("/api/") || path == "/api/discovery" || path == "/api/enroll";
}

net::Response unauthorized() { return net::PlainError(401, "unauthorized"); }

}  // namespace

bool TokensEqual(std::string_view a, std::string_view b) {
    // Two empty texts are not equal, so an unset token matches nothing. Equal sizes are also
    // required by the comparison below, which reads a.size() bytes from both.
    if (a.size() != b.size() || a.empty()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view BearerToken(const net::Headers& headers) {
    std::string_view auth = headers.Get("Authorization");
    // "Bearer " with nothing after it arrives as "Bearer": a field value
    // loses its trailing blanks when the head is parsed.
    if (auth == "Bearer") return {};
    if (auth.starts_with("Bearer ")) auth.remove_prefix(7);
    // A value without the prefix is returned whole.
    return auth;
}

std::string PresentedToken(const net::Request& request) {
    if (auto bearer = BearerToken(request.headers); !bearer.empty()) return std::string(bearer);
    return QueryValue(request.query, "token");
}

// There are three outcomes: an identity, a refusal, or none when the token matches nothing known
// here. Open paths are settled before the token is read, so a wrong token does not refuse them.
std::optional<AuthResult> Authenticator::Quick(const net::Request& request, std::string_view path) const {
    if (c_.token.empty()) return Identity{.admin = true};
    if (needsNoToken(path)) return Identity{};
    const std::string presented = PresentedToken(request);
    if (presented.empty()) return std::unexpected(unauthorized());
    if (TokensEqual(presented, c_.token)) return Identity{.admin = true};
    // On another path the sync token gets no identity here and is looked up like any unknown
    // token.
    if (!c_.syncToken.empty() && path == "/api/sync/bundle" && TokensEqual(presented, c_.syncToken))
        return Identity{.sync = true};
    return std::nullopt;
}

AuthResult Authenticator::Authenticate(const net::Request& request, std::string_view path) const {
    // A refusal from Quick is final too: *quick may hold the 401.
    if (auto quick = Quick(request, path)) return *quick;
    if (c_.clientByToken) {
        auto id = c_.clientByToken(PresentedToken(request));
        if (id && !id->empty()) return Identity{.client = *id};
    }
    return std::unexpected(unauthorized());
}

}  // namespace wardlet::api
