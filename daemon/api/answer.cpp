/*
 * Builds the handlers' answers. The JSON writers all end in jsonText, which sets the header and
 * newline in one place, and StoreFailure turns store errors into plain-text answers.
 */
#include "api/answer.hpp"

#include "store/errors.hpp"

namespace wardlet::api {
namespace {

net::Response jsonText(int status, std::string text) {
    net::Response r;
    r.status = status;
    r.headers.Set("Content-Type", "application/json");
    r.body = std::move(text);
    r.body += '\n';
    return r;
}

// A template because base::Json and base::OrderedJson are separate types; the two overloads below
// only pick the one to dump.
template <class J>
net::Response jsonAnswer(int status, const J& value) {
    return jsonText(status, base::dumpJson(value));
}

}  // namespace

net::Response WriteJSONText(std::string text) { return jsonText(200, std::move(text)); }

net::Response WriteStatus(int status, const base::Json& value) { return jsonAnswer(status, value); }
net::Response WriteStatus(int status, const base::OrderedJson& value) { return jsonAnswer(status, value); }

net::Response StoreFailure(const Error& e) {
    // Wrapped errors end in the store's own text ("ctx: not found").
    auto is = [&](const Error& want) {
        // The ": " is part of the match, so a text that merely ends in the same words is not taken
        // for the store's error.
        return e == want || std::string_view(e.message()).ends_with(": " + want.message());
    };
    // The three known errors answer with a fixed text, dropping any context wrapped around them;
    // the 500 keeps the full text.
    if (is(store::ErrNotFound)) return Fail(404, "not found");
    if (is(store::ErrUnknownClient)) return Fail(400, store::ErrUnknownClient.message());
    if (is(store::ErrGlobalRule)) return Fail(403, store::ErrGlobalRule.message());
    return Fail(500, e.message());
}

net::Response NoContent() { return net::Response{.status = 204}; }
net::Response Accepted() { return net::Response{.status = 202}; }

}  // namespace wardlet::api
