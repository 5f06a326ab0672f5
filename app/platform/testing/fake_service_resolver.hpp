#pragma once

#include <QObject>
#include <map>
#include <string>

#include "platform/service_resolver.hpp"

namespace wardlet::app::platform {

// Resolution from a table the test fills: an instance name's addresses, IPv4
// and IPv6 mixed; IPv6 ones are left out for an IPv4-only resolution. A name
// not in the table never answers.
class FakeServiceResolver final : public ServiceResolver {
  public:
    std::unique_ptr<Resolution> resolve(const ServiceEndpoint& endpoint, bool ipv4Only,
                                        OnAddress onAddress) override {
        auto running = std::make_unique<Running>();
        auto it = table.find(endpoint.name);
        if (it == table.end()) return running;
        for (const ServiceAddress& a : it->second) {
            if (ipv4Only && a.address.protocol() != QAbstractSocket::IPv4Protocol) continue;
            QMetaObject::invokeMethod(
                running.get(), [onAddress, a] { onAddress(a); }, Qt::QueuedConnection);
        }
        return running;
    }

    std::map<std::string, QList<ServiceAddress>> table;

  private:
    struct Running final : QObject, Resolution {};
};

}  // namespace wardlet::app::platform
