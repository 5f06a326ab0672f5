#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace wardlet::platform {

// One running dns_sd.h look-up (a browse, a resolve or a record query). Its
// replies wait on fd(); the owner's event loop calls Process() when fd() is
// readable, which runs the look-up's callback on the calling thread. Nothing
// runs behind the owner's back, so a look-up needs no lock. Destroying it ends
// the look-up.
class DnssdLookup {
  public:
    virtual ~DnssdLookup() = default;
    virtual int fd() const = 0;
    // Reads one waiting reply and runs the callback.
    virtual Status Process() = 0;
};

// A service instance as the browse reports it, with the bytes of its name as
// they came: the name can hold any byte and is passed back unchanged.
struct BrowsedService {
    std::string name;
    std::string type;
    std::string domain;
    std::uint32_t interfaceIndex = 0;
    friend bool operator==(const BrowsedService&, const BrowsedService&) = default;
};

struct BrowseEvent {
    bool added = false;  // false: the instance left
    // More events are already waiting: hold a change until the last of them.
    bool moreComing = false;
    BrowsedService service;
};

// Browses type (e.g. "_wardlet._tcp") in the default domain. A failed
// browse reports its error once and stays silent after.
Result<std::unique_ptr<DnssdLookup>> StartBrowse(const std::string& type,
                                                 std::function<void(Result<BrowseEvent>)> onEvent);

// The host and port that a service instance names.
struct ResolvedService {
    std::string host;  // e.g. "wardlet-test.local."
    std::uint16_t port = 0;
    std::uint32_t interfaceIndex = 0;  // where the host is to be asked for
};

Result<std::unique_ptr<DnssdLookup>> StartResolve(
    const BrowsedService& service, std::function<void(Result<ResolvedService>)> onResolved);

enum class AddressFamily { v4, v6 };

// Asks multicast DNS (never the name service switch) for the host's A or
// AAAA records on the interface; each address found arrives in text form.
// A host without such records never answers.
Result<std::unique_ptr<DnssdLookup>> StartAddressQuery(
    const std::string& host, std::uint32_t interfaceIndex, AddressFamily family,
    std::function<void(Result<std::string>)> onAddress);

}  // namespace wardlet::platform
