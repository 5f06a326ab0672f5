#pragma once

// How handlers answer: JSON with a trailing newline, plain-text errors, and
// the one mapping of store errors to statuses.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "net/message.hpp"

namespace wardlet::api {

// Content-Type "application/json", the value as JSON and a newline. Built
// objects use base::Json (keys in byte order), records base::OrderedJson.
net::Response WriteStatus(int status, const base::Json& value);
net::Response WriteStatus(int status, const base::OrderedJson& value);
inline net::Response WriteJSON(const base::Json& value) { return WriteStatus(200, value); }
inline net::Response WriteJSON(const base::OrderedJson& value) { return WriteStatus(200, value); }
// The same for JSON text written without a document (base/json_text.hpp).
net::Response WriteJSONText(std::string text);

// The plain-text error answer.
inline net::Response Fail(int status, std::string_view message) { return net::PlainError(status, message); }

// A store error as an answer: not found 404 "not found", an unknown client
// 400, a global rule 403, anything else 500 with its text.
net::Response StoreFailure(const Error& e);

// 204 or 202 without a body.
net::Response NoContent();
net::Response Accepted();

}  // namespace wardlet::api
