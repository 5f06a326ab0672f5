/*
 * Ties a look-up's socket to the event loop: when the socket becomes readable, Process() handles
 * the replies, and an error from it stops the reading and is passed to the owner.
 */
#include "platform/dnssd_watch.hpp"

namespace wardlet::app::platform {

// The notifier takes its descriptor from lookup_, so lookup_ must stay declared before it; that
// order also destroys the notifier before the look-up.
DnssdWatch::DnssdWatch(std::unique_ptr<wardlet::platform::DnssdLookup> lookup,
                       std::function<void(const Error&)> onBroken)
    : lookup_(std::move(lookup)),
      notifier_(lookup_->fd(), QSocketNotifier::Read),
      onBroken_(std::move(onBroken)) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] {
        if (auto s = lookup_->Process(); !s) {
            // A broken socket can stay readable, and the notifier would then fire again and again.
            // It is switched off before the owner is told.
            notifier_.setEnabled(false);
            if (onBroken_) onBroken_(s.error());
        }
    });
}

}  // namespace wardlet::app::platform
