#include "base/json.hpp"

#include <fmt/format.h>

namespace wardlet::base {
namespace {

template <class J>
std::string dump(const J& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The offset of the first '[' or '{' that opens a level deeper than maxDepth,
// counting only brackets outside strings; npos when there is none. Text that
// is not JSON may be counted wrongly here, but the decoder refuses it anyway.
std::size_t tooDeepAt(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > maxDepth) return i;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::string_view::npos;
}

template <class J>
Result<J> parse(std::string_view text, int maxDepth) {
    if (auto at = tooDeepAt(text, maxDepth); at != std::string_view::npos)
        return fail(
            fmt::format("parse error at byte {}: nested deeper than {} levels", at + 1, maxDepth));
    try {
        return J::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

std::string dumpJson(const Json& value, int indent) { return dump(value, indent); }
std::string dumpJson(const OrderedJson& value, int indent) { return dump(value, indent); }

Result<Json> parseJson(std::string_view text, int maxDepth) { return parse<Json>(text, maxDepth); }
Result<OrderedJson> parseOrderedJson(std::string_view text, int maxDepth) {
    return parse<OrderedJson>(text, maxDepth);
}

}  // namespace wardlet::base
