#pragma once

#include <QObject>
#include <chrono>
#include <map>
#include <memory>

#include "model/discovery.hpp"
#include "platform/clock.hpp"
#include "platform/service_browser.hpp"
#include "platform/service_probe.hpp"

namespace wardlet::app::model {

// Discovery on a service browser and a probe connector: each announced
// daemon is listed under its instance name with the address that a short TCP
// probe reached. All of it runs on the main thread; every platform event and
// every callback to the model first passes through the event loop, so none
// runs inside another.
class ServiceDiscovery final : public QObject, public Discovery {
  public:
    struct Deps {
        platform::ServiceBrowser& browser;
        platform::ProbeConnector& connector;
        platform::Clock& clock;
    };

    static constexpr const char* kServiceType = "_wardlet._tcp";
    // A probe attempt that has not connected by then is given up.
    static constexpr std::chrono::milliseconds kGiveUp{4000};
    // Instances beyond this many in one browse result are ignored.
    static constexpr qsizetype kMaxServices = 256;

    explicit ServiceDiscovery(Deps deps);
    ~ServiceDiscovery() override;

    void setCallbacks(OnChange onChange, OnError onError) override;
    void start() override;
    void restart() override;
    // Stops the browser and every probe; what was found stays.
    void stop();

  private:
    struct Attempt;

    void update(const QList<platform::ServiceEndpoint>& endpoints);
    void resolve(const QString& name, const platform::ServiceEndpoint& endpoint, bool ipv4Only);
    void handle(const std::shared_ptr<Attempt>& attempt, const platform::ProbeState& state);
    void giveUp(const std::shared_ptr<Attempt>& attempt);
    void drop(Attempt& attempt);
    void publish();
    void report(QList<api::FoundServer> servers);
    void reportError(std::optional<QString> problem);

    platform::ServiceBrowser& browser_;
    platform::ProbeConnector& connector_;
    platform::Clock& clock_;
    OnChange onChange_;
    OnError onError_;
    std::unique_ptr<platform::RunningBrowse> browsing_;
    std::map<QString, std::shared_ptr<platform::ProbeConnection>> probes_;
    std::map<QString, api::FoundServer> found_;
    unsigned browses_ = 0;         // browses started, naming the current one
    bool overflowLogged_ = false;  // once per browse
};

}  // namespace wardlet::app::model
