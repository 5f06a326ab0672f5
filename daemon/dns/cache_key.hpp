#pragma once

// The answer cache's key: the working name, "|", the question type and "|", the class in
// decimal (example.com|1|1), followed by "|do", "|cd" or "|do+cd" when the request set
// the EDNS0 DO bit or the CD flag, so a validating client never gets an answer that was
// cached for a non-validating one. Built into a fixed buffer: no heap on the query path.

#include <cstdint>
#include <optional>
#include <string_view>

#include "dns/wire_message.hpp"

namespace wardlet::dns {

class CacheKey {
public:
    CacheKey() = default;
    CacheKey(const wire::Question& q, bool doBit, bool cd);
    // The key of a parsed request (its first question, DO bit and CD flag).
    explicit CacheKey(const wire::Info& req) : CacheKey(req.question, req.opt.doBit, req.header.cd()) {}

    std::string_view view() const { return {buf_, len_}; }
    // The working-name part (lower case, no trailing dot).
    std::string_view name() const { return {buf_, nameLen_}; }

private:
    char buf_[wire::kMaxNameText + 24];
    std::size_t len_ = 0;
    std::size_t nameLen_ = 0;
};

// The parts of a key text; nullopt for a text that is not a cache key.
struct KeyParts {
    std::string_view name;
    std::string_view type;   // decimal
    std::string_view klass;  // decimal
};
std::optional<KeyParts> splitCacheKey(std::string_view key);

}  // namespace wardlet::dns
