#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "platform/dnssd_lookup.hpp"

namespace wardlet::app::platform {

// A service instance as browsing found it: enough to reach it later.
using ServiceEndpoint = wardlet::platform::BrowsedService;

// The instance name shown to people and used as its key: the name's bytes as
// UTF-8, with U+FFFD for any that are not.
QString serviceName(const ServiceEndpoint& endpoint);

// One running browse; destroying it cancels it, and no handler runs after.
class RunningBrowse {
  public:
    virtual ~RunningBrowse() = default;
};

// Browses for DNS-SD (Bonjour) service instances. Handlers run on the main
// thread, never inside browse().
class ServiceBrowser {
  public:
    enum class State {
        ready,    // browsing works
        failed,   // browsing has stopped, with a description
        waiting,  // browsing cannot go on for now, with a description
    };
    struct Handlers {
        std::function<void(State, QString description)> onState;
        // Every instance currently found, whenever that set changes; in no
        // particular order.
        std::function<void(QList<ServiceEndpoint>)> onResults;
    };

    virtual ~ServiceBrowser() = default;
    // Browses type (e.g. "_wardlet._tcp") in the default browsing domain.
    virtual std::unique_ptr<RunningBrowse> browse(const QString& type, Handlers handlers) = 0;
};

}  // namespace wardlet::app::platform
