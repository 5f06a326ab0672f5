/*
 * Keeps a list of the service instances that a DNS-SD browse reports and hands the whole list to
 * the caller after each batch of changes. The constructor starts the look-up and gives it to a
 * watch, whose replies reach take() from the event loop. States and results leave through queued
 * calls with this object as their context, so destroying it drops the calls still pending and no
 * handler runs afterwards.
 */
#include "platform/dnssd_service_browser.hpp"

#include <QObject>
#include <QPointer>
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/dnssd_watch.hpp"

namespace wardlet::app::platform {
namespace {

using wardlet::platform::BrowseEvent;

class DnssdBrowse final : public QObject, public RunningBrowse {
  public:
    DnssdBrowse(const QString& type, ServiceBrowser::Handlers handlers)
        : handlers_(std::move(handlers)) {
        auto lookup = wardlet::platform::StartBrowse(
            type.toStdString(), [this](Result<BrowseEvent> event) { take(std::move(event)); });
        // A start that fails leaves watch_ empty, so this queued report is the only one the browse
        // makes.
        if (!lookup) {
            later(ServiceBrowser::State::failed, QString::fromStdString(lookup.error().message()));
            return;
        }
        watch_.emplace(std::move(*lookup), [this](const Error& e) { failOnce(e); });
        later(ServiceBrowser::State::ready, {});
    }

  private:
    // Runs on the event loop, never inside the constructor or a reply.
    void later(ServiceBrowser::State state, QString description) {
        QMetaObject::invokeMethod(
            this,
            [this, state, description] {
                if (handlers_.onState) handlers_.onState(state, description);
            },
            Qt::QueuedConnection);
    }

    // A broken browse says so once.
    void failOnce(const Error& e) {
        // An error reply and a broken look-up both end here; whichever comes first is reported.
        if (failed_) return;
        failed_ = true;
        later(ServiceBrowser::State::failed, QString::fromStdString(e.message()));
    }

    void take(Result<BrowseEvent> event) {
        if (!event) {
            failOnce(event.error());
            return;
        }
        // An add for an instance already listed and a removal of one not listed change nothing, so
        // the list holds no duplicates.
        auto same = std::find(current_.begin(), current_.end(), event->service);
        if (event->added && same == current_.end()) current_.push_back(event->service);
        if (!event->added && same != current_.end()) current_.erase(same);
        // Changes within a batch are kept but not yet reported: three adds flagged true, true,
        // false give one onResults call with three entries.
        if (event->moreComing) return;
        // The list is copied when the call is queued, so replies taken before it runs do not alter
        // what it delivers.
        QMetaObject::invokeMethod(
            this,
            [this, results = QList<ServiceEndpoint>(current_.begin(), current_.end())] {
                if (handlers_.onResults) handlers_.onResults(results);
            },
            Qt::QueuedConnection);
    }

    ServiceBrowser::Handlers handlers_;
    std::vector<ServiceEndpoint> current_;
    bool failed_ = false;
    // Declared last, so it is destroyed first: the look-up's callback uses the members above.
    std::optional<DnssdWatch> watch_;
};

}  // namespace

std::unique_ptr<RunningBrowse> DnssdServiceBrowser::browse(const QString& type,
                                                           Handlers handlers) {
    return std::make_unique<DnssdBrowse>(type, std::move(handlers));
}

}  // namespace wardlet::app::platform
