#pragma once

// Request bodies: exactly one JSON object (nested at most base::kMaxJsonDepth
// levels, nothing after it), read field by field. Unlike received documents,
// a request tells an absent key ("leave it") from a given one, so optional
// fields stay optional here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace wardlet::api {

// The body as one JSON object; the error text is shown to the user.
Result<base::Json> DecodeObject(std::string_view body);

// Reads typed fields of a decoded object; the first field of the wrong type
// becomes the error Done reports ("\"enabled\" must be true or false"). JSON
// null counts as absent.
class BodyFields {
public:
    explicit BodyFields(const base::Json& object) : j_(object) {}
    BodyFields& Bool(const char* key, std::optional<bool>& out);
    BodyFields& Bool(const char* key, bool& out);
    BodyFields& Text(const char* key, std::optional<std::string>& out);
    BodyFields& Text(const char* key, std::string& out);
    BodyFields& Int(const char* key, std::int64_t& out);
    BodyFields& Texts(const char* key, std::optional<std::vector<std::string>>& out);
    BodyFields& Texts(const char* key, std::vector<std::string>& out);
    Status Done() const;

private:
    const base::Json* get(const char* key, const char* want, bool (*ok)(const base::Json&));

    const base::Json& j_;
    std::optional<Error> err_;
};

// Decodes body and reads its fields with read(BodyFields&); the first
// failure's text.
template <class F>
Status ReadBody(std::string_view body, F&& read) {
    auto j = DecodeObject(body);
    if (!j) return std::unexpected(j.error());
    BodyFields f(*j);
    read(f);
    return f.Done();
}

}  // namespace wardlet::api
