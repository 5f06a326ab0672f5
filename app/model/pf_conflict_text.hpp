#pragma once

#include <QString>
#include <optional>

#include "api/records.hpp"

namespace wardlet::app::model {

// The message of the main window's alert for a pf conflict the relay
// reported: the conflicting rules, one entry per rule, and what the user can
// do about them; empty when there is no conflict.
QString pfConflictText(const std::optional<api::PFConflict>& conflict);

}  // namespace wardlet::app::model
