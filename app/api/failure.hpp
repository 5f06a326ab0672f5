#pragma once

#include <QString>

#include <variant>

#include "platform/task_result.hpp"

namespace wardlet::app::api {

// A daemon's (or the relay's) answer with a status it does not count as
// success; status 0 when there was no HTTP answer to speak of.
struct APIError {
    int status = 0;
    QString message;

    // The message, or "HTTP <status>" when the answer had no text.
    QString errorDescription() const;
    bool operator==(const APIError&) const = default;
};

// The request never got a whole answer: refused, no such host, lost
// connection, idle or overall time-out, an answer too large. The server
// counts as unreachable.
struct TransportError {
    QString message;
    bool operator==(const TransportError&) const = default;
};

// An answer that does not read as the record asked for.
struct DecodeError {
    QString message;
    bool operator==(const DecodeError&) const = default;
};

using Failure = std::variant<APIError, TransportError, DecodeError>;

// The one line shown to the user for a failure.
QString describe(const Failure& failure);

template <class T>
using Reply = TaskResult<T, Failure>;

}  // namespace wardlet::app::api
