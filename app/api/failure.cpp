/*
 * Gives each alternative of a Failure its text through one visitor overload, so a kind added to
 * the variant does not compile until it gets an overload here.
 */
#include "api/failure.hpp"

namespace wardlet::app::api {

QString APIError::errorDescription() const {
    return message.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : message;
}

QString describe(const Failure& failure) {
    struct {
        QString operator()(const APIError& e) const { return e.errorDescription(); }
        QString operator()(const TransportError& e) const { return e.message; }
        QString operator()(const DecodeError& e) const { return e.message; }
    } text;
    return std::visit(text, failure);
}

}  // namespace wardlet::app::api
