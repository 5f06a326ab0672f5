#include "base/json.hpp"

namespace wardlet::base {
namespace {

template <class J>
std::string dump(const J& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class J>
Result<J> parse(std::string_view text) {
    try {
        return J::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

std::string dumpJson(const Json& value, int indent) { return dump(value, indent); }
std::string dumpJson(const OrderedJson& value, int indent) { return dump(value, indent); }

Result<Json> parseJson(std::string_view text) { return parse<Json>(text); }
Result<OrderedJson> parseOrderedJson(std::string_view text) { return parse<OrderedJson>(text); }

}  // namespace wardlet::base
