/*
 * Reads typed fields from one JSON object, with readers that return the object so that calls
 * chain. They all go through present(), which yields nothing once a failure is kept, so the rest
 * of a chain does no more than clear optional texts. A caller therefore reads a whole record and
 * checks status() once at the end. The JSON value and the record name are not copied and must
 * outlive the reader.
 */
#include "api/json_fields.hpp"

#include <fmt/format.h>

namespace wardlet::app::api {

JsonFields::JsonFields(const base::Json& value, const char* record) : value_(value), record_(record) {
    if (!value_.is_object()) status_ = wardlet::fail(fmt::format("{}: not a JSON object", record_));
}

void JsonFields::fail(const char* key, const char* wanted) {
    if (status_) status_ = wardlet::fail(fmt::format("{}: \"{}\" must be {}", record_, key, wanted));
}

const base::Json* JsonFields::present(const char* key, bool required) {
    // This also keeps find() away from a value that is not an object, for which the constructor
    // has already failed.
    if (!status_) return nullptr;
    auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) {
        if (required) fail(key, "present");
        return nullptr;
    }
    return &*it;
}

const base::Json* JsonFields::member(const char* key) { return present(key, true); }

JsonFields& JsonFields::text(const char* key, QString& out) {
    if (auto* v = present(key, true)) {
        if (v->is_string())
            out = QString::fromStdString(v->get_ref<const std::string&>());
        else
            fail(key, "a string");
    }
    return *this;
}

JsonFields& JsonFields::optionalText(const char* key, QString& out) {
    // Cleared first, so an absent or null key leaves no older text behind.
    out.clear();
    if (auto* v = present(key, false)) {
        if (v->is_string())
            out = QString::fromStdString(v->get_ref<const std::string&>());
        else
            fail(key, "a string");
    }
    return *this;
}

JsonFields& JsonFields::integer(const char* key, qint64& out) {
    if (auto* v = present(key, true)) {
        // Checked first because is_number_integer() is true for unsigned values too:
        // 9223372036854775808, one above INT64_MAX, would otherwise come out negative.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            fail(key, "an integer of 64 bits");
        else if (v->is_number_integer())
            out = v->get<std::int64_t>();
        else
            fail(key, "an integer");
    }
    return *this;
}

JsonFields& JsonFields::boolean(const char* key, bool& out) {
    if (auto* v = present(key, true)) {
        if (v->is_boolean())
            out = v->get<bool>();
        else
            fail(key, "true or false");
    }
    return *this;
}

JsonFields& JsonFields::number(const char* key, double& out) {
    if (auto* v = present(key, true)) {
        // Whole numbers count as well, so 3 reads as 3.0.
        if (v->is_number())
            out = v->get<double>();
        else
            fail(key, "a number");
    }
    return *this;
}

}  // namespace wardlet::app::api
