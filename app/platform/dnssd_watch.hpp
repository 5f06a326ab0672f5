#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "platform/dnssd_lookup.hpp"

namespace wardlet::app::platform {

// Serves one dns_sd.h look-up's replies on the main thread's event loop: its
// socket on a QSocketNotifier. When the look-up breaks (the daemon went
// away), onBroken runs once and nothing more is read. Neither the look-up's
// callback nor onBroken may destroy the watch; they defer that.
class DnssdWatch final : public QObject {
  public:
    DnssdWatch(std::unique_ptr<wardlet::platform::DnssdLookup> lookup,
               std::function<void(const Error&)> onBroken);

  private:
    std::unique_ptr<wardlet::platform::DnssdLookup> lookup_;
    QSocketNotifier notifier_;
    std::function<void(const Error&)> onBroken_;
};

}  // namespace wardlet::app::platform
