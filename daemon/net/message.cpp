/*
 * Keeps header fields in a vector searched from the front, with sameName deciding each match, and
 * builds plain-text error responses.
 */
#include "net/message.hpp"

#include <algorithm>

namespace wardlet::net {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    // Folds only A to Z, whatever the locale; other bytes must match exactly.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// The view points into fields_, so Add or Set may invalidate it. An absent field and an empty
// value look alike here; Has tells them apart.
std::string_view Headers::Get(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (sameName(n, name)) return v;
    return {};
}

bool Headers::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.first, name); });
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::Set(std::string name, std::string value) {
    // Must precede Add, which moves name away. The new field lands at the end, not in the old
    // one's place.
    std::erase_if(fields_, [&](const Field& f) { return sameName(f.first, name); });
    Add(std::move(name), std::move(value));
}

Response PlainError(int status, std::string_view message) {
    Response r;
    r.status = status;
    r.headers.Add("Content-Type", "text/plain; charset=utf-8");
    r.headers.Add("X-Content-Type-Options", "nosniff");
    r.body.reserve(message.size() + 1);
    r.body.append(message);
    r.body.push_back('\n');
    return r;
}

}  // namespace wardlet::net
