#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "api/records.hpp"

namespace wardlet::app::model {

// Finds daemons announced on the local network and turns each into the base
// address of its API. Everything happens on the main thread; results reach
// the model only through the two callbacks, which the model installs once,
// when it is built.
class Discovery {
  public:
    // Every server found so far, whenever that list changes.
    using OnChange = std::function<void(QList<api::FoundServer>)>;
    // A problem for the user, or none once browsing works.
    using OnError = std::function<void(std::optional<QString>)>;

    virtual ~Discovery() = default;
    virtual void setCallbacks(OnChange onChange, OnError onError) = 0;
    // (Re)starts browsing; what was found stays.
    virtual void start() = 0;
    // Forgets everything found, reports an empty list, and browses again.
    virtual void restart() = 0;
};

}  // namespace wardlet::app::model
