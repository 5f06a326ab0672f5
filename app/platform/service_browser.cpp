/*
 * Converts an instance's name bytes to a QString, passing the length so that a null byte inside
 * the name does not cut it short.
 */
#include "platform/service_browser.hpp"

namespace wardlet::app::platform {

QString serviceName(const ServiceEndpoint& endpoint) {
    return QString::fromUtf8(endpoint.name.data(), static_cast<qsizetype>(endpoint.name.size()));
}

}  // namespace wardlet::app::platform
