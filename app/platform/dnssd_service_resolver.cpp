/*
 * Turns a browsed service instance into addresses by chaining look-ups: a resolve gives the host
 * and port, then an address query is started for each wanted family. Every look-up that starts is
 * kept with its own watch until the resolution is destroyed, and what the replies bring goes out
 * through deliver(), which queues it. The callbacks share two marks: a non-zero port_ means the
 * resolve has been answered, and failed_ limits errors to one report.
 */
#include "platform/dnssd_service_resolver.hpp"

#include <QObject>
#include <list>

#include "platform/dnssd_watch.hpp"

namespace wardlet::app::platform {
namespace {

using wardlet::platform::AddressFamily;
using wardlet::platform::ResolvedService;

class DnssdResolution final : public QObject, public Resolution {
  public:
    DnssdResolution(const ServiceEndpoint& endpoint, bool ipv4Only,
                    ServiceResolver::OnAddress onAddress)
        : ipv4Only_(ipv4Only), onAddress_(std::move(onAddress)) {
        serve(wardlet::platform::StartResolve(
            endpoint, [this](Result<ResolvedService> r) { resolved(std::move(r)); }));
    }

  private:
    // Takes the outcome of starting a look-up, so a look-up that cannot start and one that breaks
    // later are reported the same way.
    void serve(Result<std::unique_ptr<wardlet::platform::DnssdLookup>> lookup) {
        if (!lookup) {
            failOnce(lookup.error());
            return;
        }
        // The list builds the watch in place and leaves the earlier ones where they are. That
        // matters because resolved() gets here through ask() while the first watch is still
        // serving its reply.
        watches_.emplace_back(std::move(*lookup), [this](const Error& e) { failOnce(e); });
    }

    // Only the first answer counts; the resolve stays open until the end,
    // since a look-up may not end inside its own reply.
    void resolved(Result<ResolvedService> service) {
        // Once a port is known, later replies of the resolve are dropped, errors included.
        if (port_ != 0 || failed_) return;
        if (!service) {
            failOnce(service.error());
            return;
        }
        // Zero cannot be stored, as port_ uses it to mean that no answer has come yet; a further
        // reply would then start the queries again.
        if (service->port == 0) {
            failOnce(Error("DNSServiceResolve: port 0"));
            return;
        }
        // Set before the queries start, because their replies read it when they build a
        // ServiceAddress.
        port_ = service->port;
        ask(*service, AddressFamily::v4);
        if (!ipv4Only_) ask(*service, AddressFamily::v6);
    }

    void ask(const ResolvedService& service, AddressFamily family) {
        // The index is captured by value: service belongs to the resolve's reply and is gone when
        // the addresses arrive.
        serve(wardlet::platform::StartAddressQuery(
            service.host, service.interfaceIndex, family,
            [this, index = service.interfaceIndex](Result<std::string> address) {
                if (!address) {
                    failOnce(address.error());
                    return;
                }
                QHostAddress parsed(QString::fromStdString(*address));
                // Text that is not an address is skipped without ending the resolution, so other
                // addresses can still come.
                if (parsed.isNull()) return;
                // A link-local address is reached only through its interface.
                if (parsed.isLinkLocal()) parsed.setScopeId(QString::number(index));
                // Runs once per address: a host with two IPv4 addresses gives two callbacks with
                // the same port. An address fe80::1 found on interface 3 goes out as fe80::1%3.
                deliver(ServiceAddress{parsed, port_});
            }));
    }

    void failOnce(const Error& e) {
        if (failed_) return;
        failed_ = true;
        deliver(fail(e));
    }

    // On the event loop, never inside a reply or the constructor.
    void deliver(Result<ServiceAddress> r) {
        QMetaObject::invokeMethod(
            this, [this, r = std::move(r)] { onAddress_(r); }, Qt::QueuedConnection);
    }

    bool ipv4Only_;
    ServiceResolver::OnAddress onAddress_;
    quint16 port_ = 0;
    bool failed_ = false;
    // Being last, the watches are destroyed before the callback and marks that their replies use.
    std::list<DnssdWatch> watches_;  // QObjects: never moved
};

}  // namespace

std::unique_ptr<Resolution> DnssdServiceResolver::resolve(const ServiceEndpoint& endpoint,
                                                          bool ipv4Only, OnAddress onAddress) {
    return std::make_unique<DnssdResolution>(endpoint, ipv4Only, std::move(onAddress));
}

}  // namespace wardlet::app::platform
