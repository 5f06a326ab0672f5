#pragma once

#include <QStringList>

#include "platform/service_browser.hpp"

namespace wardlet::app::platform {

// Browsing without a network: the test says what is found and what fails.
// Only the newest browse hears it; a cancelled one hears nothing.
class FakeServiceBrowser final : public ServiceBrowser {
  public:
    std::unique_ptr<RunningBrowse> browse(const QString& type, Handlers handlers) override {
        types << type;
        auto running = std::make_unique<Running>(*this);
        handlers_ = std::move(handlers);
        current_ = running.get();
        return running;
    }

    bool browsing() const { return current_ != nullptr; }

    void state(State s, const QString& description = {}) {
        if (current_ && handlers_.onState) handlers_.onState(s, description);
    }
    void results(const QList<ServiceEndpoint>& endpoints) {
        if (current_ && handlers_.onResults) handlers_.onResults(endpoints);
    }

    QStringList types;  // one per browse started

  private:
    struct Running final : RunningBrowse {
        explicit Running(FakeServiceBrowser& b) : browser(b) {}
        ~Running() override {
            if (browser.current_ == this) browser.current_ = nullptr;
        }
        FakeServiceBrowser& browser;
    };
    Handlers handlers_;
    Running* current_ = nullptr;
};

// A browsed instance of the app's service type, named name.
inline ServiceEndpoint endpointNamed(const std::string& name) {
    return {.name = name, .type = "_wardlet._tcp.", .domain = "local.", .interfaceIndex = 1};
}

}  // namespace wardlet::app::platform
