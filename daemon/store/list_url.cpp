/*
 * Splits the text at the first "://" so that the scheme is lowered before parsing and the host
 * after it, while the rest is parsed with its case as given.
 */
#include "store/list_url.hpp"

#include "base/http_url.hpp"
#include "base/strings.hpp"

namespace wardlet::store {

Result<std::string> CanonicalListURL(std::string_view text) {
    auto s = base::trim(text);
    auto sep = s.find("://");
    if (sep == std::string_view::npos) return fail("enter a full http(s) URL");
    auto u = base::parseHTTPURL(base::toLower(s.substr(0, sep)) + std::string(s.substr(sep)));
    if (!u) return fail("enter a full http(s) URL");
    u->host = base::toLower(u->host);
    return u->Serialise();
}

}  // namespace wardlet::store
