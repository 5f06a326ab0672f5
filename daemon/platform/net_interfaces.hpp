#pragma once

// The host's network interfaces with their flags and addresses, behind an
// interface so that what depends on them (multicast DNS targets, LAN interface
// checks) is tested against a scripted list.

#include <optional>
#include <string>
#include <vector>

#include "base/ip.hpp"
#include "base/result.hpp"

struct sockaddr;

namespace wardlet::platform {

// One address of an interface and the length of its network prefix (0-32 for
// IPv4, 0-128 for IPv6).
struct InterfaceAddress {
    base::IPAddr ip;
    int prefixLength = 0;

    // Whether other lies in this address's network; an address of the other
    // family never does.
    bool contains(const base::IPAddr& other) const;
    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

struct NetInterface {
    std::string name;
    unsigned index = 0;
    bool up = false;
    bool multicast = false;
    bool loopback = false;
    std::vector<InterfaceAddress> addresses;  // IPv4 and IPv6, in the system's order
};

class InterfaceProvider {
public:
    virtual ~InterfaceProvider() = default;
    // Every interface in the system's order, also those that are down or have no address.
    virtual Result<std::vector<NetInterface>> Interfaces() const = 0;
};

// The system's list through getifaddrs(3). Safe to call from any thread.
class SystemInterfaceProvider final : public InterfaceProvider {
public:
    Result<std::vector<NetInterface>> Interfaces() const override;
};

// The IP of an IPv4 or IPv6 socket address (IPv4 in its mapped form, an IPv6
// zone dropped); none for any other family or a null pointer.
std::optional<base::IPAddr> sockaddrIP(const sockaddr* sa);

}  // namespace wardlet::platform
