#pragma once

// Readers of the request headers that choose and validate a representation.

#include <string_view>

namespace wardlet::api {

// Whether an Accept-Encoding value admits gzip: "gzip" (or "x-gzip") with a
// weight above zero, or "*" above zero when gzip is not named. Codings and
// parameter names in any case; an empty value admits only the identity.
bool AcceptsGzip(std::string_view acceptEncoding);

// Whether an If-None-Match value names etag (quoted, as sent in ETag): "*", or
// a list holding it under the weak comparison (a "W/" prefix is ignored). An
// empty or malformed value matches nothing.
bool NoneMatchHits(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace wardlet::api
