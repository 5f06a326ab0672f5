#pragma once

#include <QString>

#include "base/result.hpp"

namespace wardlet::app::model {

// The port a typed address gets when neither field names one.
inline constexpr int kDefaultAPIPort = 8553;

// An address chosen or typed as one text: blanks (not line breaks) trimmed,
// every "/" at the end removed, and "http://" put in front unless it begins
// with "http://" or "https://" (in any case).
QString chosenServerAddress(const QString& text);

// The address typed as a host (which may carry a scheme and a port) and a
// port field: a port field holding a whole number replaces the host's port,
// else the host's own port or kDefaultAPIPort; no "/" at the end. The error is
// the line shown to the user.
Result<QString> typedServerAddress(const QString& host, const QString& port);

}  // namespace wardlet::app::model
