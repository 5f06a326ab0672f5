#pragma once

// Reads the fields of one JSON object of a received document (a sync bundle,
// an export document) without throwing: absent and null fields keep their
// defaults, unknown keys are ignored, and the first field of the wrong type
// becomes the error that Done reports.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/result.hpp"

namespace wardlet::store {

class Fields {
public:
    Fields(const base::OrderedJson& j, std::string what) : j_(j), what_(std::move(what)) {
        if (!j_.is_object()) err_ = Error(what_ + ": not a JSON object");
    }

    Fields& Text(const char* key, std::string& out) {
        if (auto* v = get(key, "a string", [](const auto& x) { return x.is_string(); }))
            out = v->template get<std::string>();
        return *this;
    }
    Fields& Bool(const char* key, bool& out) {
        if (auto* v = get(key, "true or false", [](const auto& x) { return x.is_boolean(); }))
            out = v->template get<bool>();
        return *this;
    }
    Fields& Int(const char* key, int& out) {
        auto fits = [](const auto& x) {
            if (x.is_number_unsigned()) return x.template get<std::uint64_t>() <= std::numeric_limits<int>::max();
            if (!x.is_number_integer()) return false;
            auto n = x.template get<std::int64_t>();
            return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
        };
        if (auto* v = get(key, "an integer", fits)) out = v->template get<int>();
        return *this;
    }
    Fields& Texts(const char* key, std::vector<std::string>& out) {
        if (auto* v = get(key, "an array of strings", isTexts)) appendTexts(*v, out);
        return *this;
    }
    // An absent or null field leaves out empty; an empty array is kept apart
    // from it.
    Fields& Texts(const char* key, std::optional<std::vector<std::string>>& out) {
        if (auto* v = get(key, "an array of strings", isTexts)) appendTexts(*v, out.emplace());
        return *this;
    }
    // The field's value as compact JSON text, null included; absent leaves out
    // empty.
    Fields& Raw(const char* key, std::optional<std::string>& out) {
        if (err_) return *this;
        if (auto it = j_.find(key); it != j_.end()) out = base::dumpJson(*it);
        return *this;
    }
    // Decodes an object field with decode(value) -> Result<T>; absent and
    // null leave out empty.
    template <class T, class F>
    Fields& Object(const char* key, std::optional<T>& out, F&& decode) {
        auto* v = get(key, "an object", [](const auto& x) { return x.is_object(); });
        if (v == nullptr) return *this;
        auto one = decode(*v);
        if (!one) {
            err_ = Error::wrap(what_, one.error());
        } else {
            out = std::move(*one);
        }
        return *this;
    }
    // Decodes each element of an array field with decode(element) ->
    // Result<T>; the first failure is the error.
    template <class T, class F>
    Fields& Each(const char* key, std::vector<T>& out, F&& decode) {
        auto* v = get(key, "an array", [](const auto& x) { return x.is_array(); });
        if (v == nullptr) return *this;
        for (const auto& item : *v) {
            auto one = decode(item);
            if (!one) {
                err_ = Error::wrap(what_ + " " + key, one.error());
                return *this;
            }
            out.push_back(std::move(*one));
        }
        return *this;
    }

    Status Done() const {
        if (err_) return fail(*err_);
        return {};
    }
    // value, or the first error.
    template <class T>
    Result<T> Done(T value) const {
        if (err_) return fail(*err_);
        return value;
    }

private:
    static bool isTexts(const base::OrderedJson& x) {
        if (!x.is_array()) return false;
        for (const auto& item : x)
            if (!item.is_string()) return false;
        return true;
    }
    static void appendTexts(const base::OrderedJson& v, std::vector<std::string>& out) {
        for (const auto& item : v) out.push_back(item.get<std::string>());
    }

    template <class Check>
    const base::OrderedJson* get(const char* key, const char* want, Check&& check) {
        if (err_) return nullptr;
        auto it = j_.find(key);
        if (it == j_.end() || it->is_null()) return nullptr;
        if (!check(*it)) {
            err_ = Error(fmt::format("{}: \"{}\" must be {}", what_, key, want));
            return nullptr;
        }
        return &*it;
    }

    const base::OrderedJson& j_;
    std::string what_;
    std::optional<Error> err_;
};

}  // namespace wardlet::store
