#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wardlet::base {

// Base64 with the URL-safe alphabet ("-" and "_") and no padding (RFC 4648
// section 5, as RFC 8484 uses it). Empty on any character outside the
// alphabet, "=" included, and on a length that no unpadded text can have.
std::optional<std::vector<std::uint8_t>> decodeBase64URL(std::string_view text);

// The unpadded URL-safe form of the bytes.
std::string encodeBase64URL(std::string_view bytes);

}  // namespace wardlet::base
