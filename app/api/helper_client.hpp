#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

#include <qcoro/qcorotask.h>

#include "api/http.hpp"
#include "base/json.hpp"

namespace wardlet::app::api {

// The text every relay request fails with while the relay has not written
// its two files.
inline constexpr char kHelperNotAnnounced[] = "The helper has not announced itself";

// The relay's loopback control API on this machine. The relay announces it in
// the data directory: its bearer token in "relay.token" and its address in
// "relay.info"; both are read afresh for every request, so a restarted relay
// is reached at once.
struct HelperClient {
    std::filesystem::path dataDir;

    // "relay.token" trimmed; none when it cannot be read or is not UTF-8.
    std::optional<QString> token() const;
    // "http://" + the "control" string of "relay.info"; none otherwise.
    std::optional<QString> base() const;
};

// Sends method to the relay's base + path with only the relay's bearer token
// (no identity headers); answers as send() of ServerClient does.
QCoro::Task<Reply<QByteArray>> request(Http& http, HelperClient helper, QString path, QByteArray method,
                                       std::optional<base::Json> body = std::nullopt);

}  // namespace wardlet::app::api
