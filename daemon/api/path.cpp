/*
 * Turns a request path as sent into its decoded form, a redirect to its clean form, or a refusal.
 * Canonicalize splits at "/" before decoding, and DecodePath refuses an escape that yields another
 * "/", so the segment borders are the same in the raw and the decoded text. Both texts are kept
 * side by side until the end, when the outcome decides which one is returned.
 */
#include "api/path.hpp"

#include <vector>

#include "base/strings.hpp"

namespace wardlet::api {

std::optional<std::string> DecodePath(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        // Two digits must follow the "%", so "%4" at the end of the text is malformed.
        if (i + 2 >= raw.size()) return std::nullopt;
        int hi = base::hexValue(raw[i + 1]), lo = base::hexValue(raw[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '/' || c == '\0') return std::nullopt;
        out += c;
        // Steps over the two digits, so the result is not decoded again: "%2541" gives "%41", not
        // "A".
        i += 2;
    }
    return out;
}

// For example "/a/./b//c/%2e%2e" keeps a, b and c, drops c at the "..", and ends in an empty
// segment, which redirects to "/a/b/".
CanonicalPath Canonicalize(std::string_view raw, std::string_view query) {
    CanonicalPath out;
    if (raw.empty() || raw.front() != '/') return out;
    // Segments keep their escapes for the redirect and are judged decoded,
    // so "%2e%2e" is the ".." it stands for.
    struct Segment {
        std::string_view raw;
        std::string decoded;
    };
    std::vector<Segment> kept;
    bool changed = false;
    std::size_t start = 1;
    while (true) {
        std::size_t end = raw.find('/', start);
        const bool last = end == std::string_view::npos;
        std::string_view seg = raw.substr(start, last ? std::string_view::npos : end - start);
        auto decoded = DecodePath(seg);
        // The kind is still Invalid here, its default, so an early return is a refusal.
        if (!decoded) return out;
        if (*decoded == ".") {
            changed = true;
            if (last) kept.push_back({"", ""});  // "/a/." is the folder "/a/"
        } else if (*decoded == "..") {
            changed = true;
            // At the root there is nothing to drop, so "/../x" becomes "/x".
            if (!kept.empty()) kept.pop_back();
            if (last) kept.push_back({"", ""});
        } else if (decoded->empty() && !last) {
            changed = true;  // "//"
        } else {
            kept.push_back({seg, std::move(*decoded)});
        }
        if (last) break;
        start = end + 1;
    }
    std::string clean, cleanRaw;
    for (const auto& s : kept) {
        clean += '/';
        clean += s.decoded;
        cleanRaw += '/';
        cleanRaw += s.raw;
    }
    if (clean.empty()) clean = cleanRaw = "/";
    if (changed) {
        out.kind = CanonicalPath::Kind::Redirect;
        out.location = cleanRaw;
        if (!query.empty()) out.location += "?" + std::string(query);
        return out;
    }
    out.kind = CanonicalPath::Kind::Clean;
    out.path = std::move(clean);
    return out;
}

}  // namespace wardlet::api
