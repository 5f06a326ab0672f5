#pragma once

#include "platform/service_browser.hpp"

namespace wardlet::app::platform {

// Browses through the dns_sd.h API (avahi's compatibility library on Linux),
// its replies served on the main thread's event loop.
class DnssdServiceBrowser final : public ServiceBrowser {
  public:
    std::unique_ptr<RunningBrowse> browse(const QString& type, Handlers handlers) override;
};

}  // namespace wardlet::app::platform
