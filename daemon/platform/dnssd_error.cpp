/*
 * Turns a dns_sd.h error code into an Error that holds the name of the failed call, the number
 * and, where the table has one, a short meaning. dnssdError asks meaning for the words and falls
 * back to the bare number when it gets null.
 */
#include "platform/dnssd_error.hpp"

#include <dns_sd.h>
#include <fmt/format.h>

namespace wardlet::platform {
namespace {

// Returns string literals, so the pointer stays valid for good and nobody frees it. Null means
// that the code has no entry, which is so for kDNSServiceErr_NoError too.
const char* meaning(std::int32_t code) {
    switch (code) {
#if defined(__linux__)
        // avahi's layer reports an unreachable daemon (or bus) this way.
        case kDNSServiceErr_Unknown:
            return "unknown error; is avahi-daemon running?";
#else
        // The preprocessor must keep just one of the two entries, since a switch with the same
        // case twice does not compile.
        case kDNSServiceErr_Unknown:
            return "unknown error";
#endif
        case kDNSServiceErr_NoSuchName:
            return "no such name";
        case kDNSServiceErr_NoMemory:
            return "out of memory";
        case kDNSServiceErr_BadParam:
            return "bad parameter";
        case kDNSServiceErr_BadReference:
            return "bad reference";
        case kDNSServiceErr_BadState:
            return "bad state";
        case kDNSServiceErr_BadFlags:
            return "bad flags";
        case kDNSServiceErr_Unsupported:
            return "unsupported";
        case kDNSServiceErr_NotInitialized:
            return "not initialized";
        case kDNSServiceErr_AlreadyRegistered:
            return "already registered";
        case kDNSServiceErr_NameConflict:
            return "name conflict";
        case kDNSServiceErr_Invalid:
            return "invalid";
        case kDNSServiceErr_Firewall:
            return "firewall";
        case kDNSServiceErr_Incompatible:
            return "client library incompatible with the daemon";
        case kDNSServiceErr_BadInterfaceIndex:
            return "bad interface index";
        case kDNSServiceErr_Refused:
            return "refused";
        case kDNSServiceErr_NoSuchRecord:
            return "no such record";
        case kDNSServiceErr_NoAuth:
            return "not authorised";
        case kDNSServiceErr_NoSuchKey:
            return "no such key";
        case kDNSServiceErr_NATTraversal:
            return "NAT traversal";
        case kDNSServiceErr_DoubleNAT:
            return "double NAT";
        case kDNSServiceErr_BadTime:
            return "bad time";
        default:
            return nullptr;
    }
}

}  // namespace

// On Linux, "DNSServiceBrowse" with -65537 gives "DNSServiceBrowse: error -65537 (unknown error;
// is avahi-daemon running?)"; a code without an entry, say 7, gives "DNSServiceBrowse: error 7".
Error dnssdError(std::string_view call, std::int32_t code) {
    if (const char* m = meaning(code))
        return Error(fmt::format("{}: error {} ({})", call, code, m));
    return Error(fmt::format("{}: error {}", call, code));
}

}  // namespace wardlet::platform
