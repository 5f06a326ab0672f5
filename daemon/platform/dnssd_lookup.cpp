/*
 * Runs browses, resolves and address queries over dns_sd.h and hands their replies to a
 * std::function as a Result. A start function puts that callback in a Lookup on the heap, gives
 * the library the Lookup's address as context and returns it through Started. When the owner calls
 * Process(), the library calls onBrowse, onResolve or onRecord, which casts the context back and
 * calls onReply_.
 */
#include "platform/dnssd_lookup.hpp"

#include <arpa/inet.h>
#include <dns_sd.h>

#include <utility>

#include "platform/dnssd_compat.hpp"
#include "platform/dnssd_error.hpp"

namespace wardlet::platform {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAAAA = 28;
constexpr std::uint16_t kClassIN = 1;

// One reference and the callback its replies go to.
template <class Reply>
class Lookup final : public DnssdLookup {
  public:
    using Callback = std::function<void(Result<Reply>)>;
    explicit Lookup(Callback onReply) : onReply_(std::move(onReply)) {}
    // Deallocating also closes the socket behind fd(), so the owner must stop polling it before
    // the look-up goes. ref_ is null after a failed start.
    ~Lookup() override {
        if (ref_ != nullptr) DNSServiceRefDeallocate(ref_);
    }
    // The object owns ref_ and the library holds its address: a copy would deallocate the
    // reference twice.
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    int fd() const override { return DNSServiceRefSockFD(ref_); }

    // Blocks if nothing waits on fd(). The Status covers only the reading; an error carried by a
    // reply goes to onReply_. The callback must not destroy its own look-up, as that would destroy
    // onReply_ while it runs.
    Status Process() override {
        if (auto e = DNSServiceProcessResult(ref_); e != kDNSServiceErr_NoError)
            return fail(dnssdError("DNSServiceProcessResult", e));
        return {};
    }

    // The reference a start call filled in, or why there is none.
    static Result<std::unique_ptr<DnssdLookup>> Started(std::unique_ptr<Lookup> lookup,
                                                        const char* call, DNSServiceErrorType e) {
        if (e != kDNSServiceErr_NoError) {
            // The library promises a usable reference only on success, so the destructor must not
            // see what a failed call left here.
            lookup->ref_ = nullptr;
            return fail(dnssdError(call, e));
        }
        // Moving the pointer leaves the Lookup at its address, so the context the library holds
        // stays right.
        return std::unique_ptr<DnssdLookup>(std::move(lookup));
    }

    DNSServiceRef ref_ = nullptr;
    Callback onReply_;
};

using Browse = Lookup<BrowseEvent>;
using Resolve = Lookup<ResolvedService>;
using AddressQuery = Lookup<std::string>;

void DNSSD_API onBrowse(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                        DNSServiceErrorType error, const char* name, const char* type,
                        const char* domain, void* context) {
    auto* self = static_cast<Browse*>(context);
    // With an error set, the other arguments are undefined and must not be read.
    if (error != kDNSServiceErr_NoError) {
        self->onReply_(fail(dnssdError("DNSServiceBrowse", error)));
        return;
    }
    // The two flags are separate bits: 3 means added with more waiting, 2 added and last, 0 gone
    // and last.
    self->onReply_(BrowseEvent{.added = (flags & kDNSServiceFlagsAdd) != 0,
                               .moreComing = (flags & kDNSServiceFlagsMoreComing) != 0,
                               .service = {name, type, domain, interfaceIndex}});
}

void DNSSD_API onResolve(DNSServiceRef, DNSServiceFlags, std::uint32_t interfaceIndex,
                         DNSServiceErrorType error, const char*, const char* host,
                         std::uint16_t port, std::uint16_t, const unsigned char*, void* context) {
    auto* self = static_cast<Resolve*>(context);
    if (error != kDNSServiceErr_NoError) {
        self->onReply_(fail(dnssdError("DNSServiceResolve", error)));
        return;
    }
    // The port comes in network byte order: the bytes 0x21 0x69 give 8553.
    self->onReply_(ResolvedService{host, ntohs(port), interfaceIndex});
}

void DNSSD_API onRecord(DNSServiceRef, DNSServiceFlags flags, std::uint32_t, DNSServiceErrorType error,
                        const char*, std::uint16_t type, std::uint16_t, std::uint16_t length,
                        const void* data, std::uint32_t, void* context) {
    auto* self = static_cast<AddressQuery*>(context);
    if (error != kDNSServiceErr_NoError) {
        self->onReply_(fail(dnssdError("DNSServiceQueryRecord", error)));
        return;
    }
    if ((flags & kDNSServiceFlagsAdd) == 0) return;  // a record going away teaches nothing
    // Records of another type or of the wrong size are not addresses.
    int family = type == kTypeA && length == 4       ? AF_INET
                 : type == kTypeAAAA && length == 16 ? AF_INET6
                                                     : AF_UNSPEC;
    // Type and length must agree, or inet_ntop could read past the data: type 28 with 4 bytes ends
    // here, and onReply_ is not called.
    if (family == AF_UNSPEC) return;
    // Room for the longest IPv6 text and its NUL, so IPv4 text fits too.
    char text[INET6_ADDRSTRLEN];
    if (::inet_ntop(family, data, text, sizeof text) == nullptr) return;
    self->onReply_(std::string(text));
}

}  // namespace

Result<std::unique_ptr<DnssdLookup>> StartBrowse(const std::string& type,
                                                 std::function<void(Result<BrowseEvent>)> onEvent) {
    quietCompatLayer();
    auto lookup = std::make_unique<Browse>(std::move(onEvent));
    auto e = DNSServiceBrowse(&lookup->ref_, 0, kDNSServiceInterfaceIndexAny, type.c_str(),
                              nullptr, onBrowse, lookup.get());
    // The library call stands in its own statement because it needs lookup before the move; as an
    // argument here its order would be unspecified.
    return Browse::Started(std::move(lookup), "DNSServiceBrowse", e);
}

Result<std::unique_ptr<DnssdLookup>> StartResolve(
    const BrowsedService& service, std::function<void(Result<ResolvedService>)> onResolved) {
    quietCompatLayer();
    auto lookup = std::make_unique<Resolve>(std::move(onResolved));
    auto e = DNSServiceResolve(&lookup->ref_, 0, service.interfaceIndex, service.name.c_str(),
                               service.type.c_str(), service.domain.c_str(), onResolve,
                               lookup.get());
    return Resolve::Started(std::move(lookup), "DNSServiceResolve", e);
}

Result<std::unique_ptr<DnssdLookup>> StartAddressQuery(
    const std::string& host, std::uint32_t interfaceIndex, AddressFamily family,
    std::function<void(Result<std::string>)> onAddress) {
    quietCompatLayer();
    auto lookup = std::make_unique<AddressQuery>(std::move(onAddress));
    // One query asks for one record type, so a caller that wants both families starts two.
    auto e = DNSServiceQueryRecord(&lookup->ref_, 0, interfaceIndex, host.c_str(),
                                   family == AddressFamily::v4 ? kTypeA : kTypeAAAA, kClassIN,
                                   onRecord, lookup.get());
    return AddressQuery::Started(std::move(lookup), "DNSServiceQueryRecord", e);
}

}  // namespace wardlet::platform
