/*
 * Turns a request body into typed fields. DecodeObject makes sure there is one JSON object, then
 * the chained BodyFields readers each go through get, which checks the type and remembers the
 * first error until Done reports it.
 */
#include "api/body.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"

namespace wardlet::api {

Result<base::Json> DecodeObject(std::string_view body) {
    // Tested before parsing so that an empty body gets this message and not a parser error.
    if (base::trim(body).empty()) return fail("request body must be a JSON object");
    auto j = base::parseJson(body);
    if (!j) return fail("invalid JSON: " + j.error().message());
    if (!j->is_object()) return fail("request body must be a JSON object");
    return j;
}

// Null means there is nothing to store: the key is absent, null or of the wrong type, or an
// earlier field failed. The caller's variable then keeps its value. Otherwise the pointer leads
// into the decoded object.
const base::Json* BodyFields::get(const char* key, const char* want, bool (*ok)(const base::Json&)) {
    if (err_) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    if (!ok(*it)) {
        err_ = Error(fmt::format("\"{}\" must be {}", key, want));
        return nullptr;
    }
    return &*it;
}

namespace {
bool isBool(const base::Json& v) { return v.is_boolean(); }
bool isText(const base::Json& v) { return v.is_string(); }
// Unsigned values are tested first because they also count as integers. 9223372036854775808 is one
// above the int64 maximum and is refused here, where reading it as int64 would change its value.
bool isInt(const base::Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX);
    return v.is_number_integer();
}
// An empty array passes.
bool isTexts(const base::Json& v) {
    if (!v.is_array()) return false;
    for (const auto& e : v)
        if (!e.is_string()) return false;
    return true;
}
}  // namespace

BodyFields& BodyFields::Bool(const char* key, std::optional<bool>& out) {
    if (auto* v = get(key, "true or false", isBool)) out = v->get<bool>();
    return *this;
}
// With a plain bool the caller's starting value serves as the default; the optional form leaves it
// visible that the key was not given.
BodyFields& BodyFields::Bool(const char* key, bool& out) {
    if (auto* v = get(key, "true or false", isBool)) out = v->get<bool>();
    return *this;
}
BodyFields& BodyFields::Text(const char* key, std::optional<std::string>& out) {
    if (auto* v = get(key, "a string", isText)) out = v->get<std::string>();
    return *this;
}
BodyFields& BodyFields::Text(const char* key, std::string& out) {
    if (auto* v = get(key, "a string", isText)) out = v->get<std::string>();
    return *this;
}
BodyFields& BodyFields::Int(const char* key, std::int64_t& out) {
    if (auto* v = get(key, "an integer", isInt)) out = v->get<std::int64_t>();
    return *this;
}
// An empty array sets out to an empty list, which differs from an absent key that leaves it unset.
BodyFields& BodyFields::Texts(const char* key, std::optional<std::vector<std::string>>& out) {
    if (auto* v = get(key, "an array of strings", isTexts)) out = v->get<std::vector<std::string>>();
    return *this;
}
BodyFields& BodyFields::Texts(const char* key, std::vector<std::string>& out) {
    if (auto* v = get(key, "an array of strings", isTexts)) out = v->get<std::vector<std::string>>();
    return *this;
}

// Fields read before the failing one have already been stored, so a caller must check this result
// before using any of them.
Status BodyFields::Done() const {
    if (err_) return std::unexpected(*err_);
    return {};
}

}  // namespace wardlet::api
