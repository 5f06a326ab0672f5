#pragma once

#include <memory>
#include <vector>

#include "platform/service_probe.hpp"

namespace wardlet::app::platform {

// Probe connections that report only what the test tells them to.
class FakeProbeConnector final : public ProbeConnector {
  public:
    struct Attempt {
        std::string name;
        bool ipv4Only = false;
        OnState onState;
        bool cancelled = false;  // the connection was destroyed
    };

    std::unique_ptr<ProbeConnection> connect(const ServiceEndpoint& endpoint, bool ipv4Only,
                                             OnState onState) override {
        auto attempt = std::make_shared<Attempt>(
            Attempt{.name = endpoint.name, .ipv4Only = ipv4Only, .onState = std::move(onState)});
        attempts.push_back(attempt);
        return std::make_unique<Connection>(attempt);
    }

    // Reports state on attempt i, as the platform would.
    void report(std::size_t i, ProbeState state) {
        if (!attempts.at(i)->cancelled) attempts.at(i)->onState(std::move(state));
    }

    std::vector<std::shared_ptr<Attempt>> attempts;

  private:
    struct Connection final : ProbeConnection {
        explicit Connection(std::shared_ptr<Attempt> a) : attempt(std::move(a)) {}
        ~Connection() override { attempt->cancelled = true; }
        std::shared_ptr<Attempt> attempt;
    };
};

}  // namespace wardlet::app::platform
