#pragma once

#include <QString>
#include <optional>

#include "api/failure.hpp"
#include "api/records.hpp"
#include "model/derived.hpp"
#include "model/states.hpp"

// What the app says about this machine's daemon and relay.
namespace wardlet::app::model {

inline constexpr char kRelayNotResponding[] = "The relay helper is not responding.";
inline constexpr char kLocalServiceNotRunning[] = "The local Wardlet service is not running.";

// The one line about how this machine's DNS reaches the local daemon, from
// its pf state; "" when the state is unknown.
QString localPFNote(const std::optional<api::NetStatus>& net);

// A failure as a developer reads it: its kind, and for an API error its
// status and message ("APIError(status: 403, message: \"admin only\")").
QString developerDescription(const api::Failure& failure);

// "Local Wardlet daemon needs to be updated to forward DNS to <target>. ..."
QString forwardingUpdateNote(const QString& target);

// Whether the Protection page offers to set up the daemon on this machine:
// not once dismissed, nor while a remote server is ready; otherwise while
// the local daemon is missing or not redirecting.
bool needsLocalSetup(const ModelState& s, LocalState local, bool setupDismissed);

}  // namespace wardlet::app::model
