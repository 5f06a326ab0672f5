#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace wardlet {

// An error is a message; context is added on the way up ("store: cause").
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    // wrap("store", e) gives "store: <e>".
    static Error wrap(std::string_view context, const Error& cause) {
        std::string m(context);
        m += ": ";
        m += cause.message_;
        return Error(std::move(m));
    }

    const std::string& message() const { return message_; }
    const char* what() const { return message_.c_str(); }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace wardlet
