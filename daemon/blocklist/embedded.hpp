#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "blocklist/domain_set.hpp"
#include "store/store.hpp"

namespace wardlet::blocklist {

// The default blocklist source. A fresh database is seeded with it, and while
// it cannot be fetched the copy built into the daemon serves instead.
using store::DefaultListURL;

// The built-in default list, gzip-compressed at build time.
std::span<const unsigned char> embeddedDefaultList();

// The built-in category catalog document.
std::string_view embeddedCatalogJson();

// Decompresses the built-in default list and parses it.
Result<DomainSet> ParseEmbeddedDefaultList();

// The parse of a gzip stream held in memory, decompressed piece by piece.
// Fails only when the gzip header cannot be read; damage later in the stream
// ends the parse with the names found so far.
Result<DomainSet> parseGzip(std::span<const unsigned char> data);

}  // namespace wardlet::blocklist
