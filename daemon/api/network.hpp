#pragma once

// The machine's DNS routing as the API changes and reports it: the pf
// redirect and the network services' DNS servers. The macOS layer implements
// it; elsewhere UnsupportedNetwork refuses every change.

#include <filesystem>

#include "base/result.hpp"
#include "model/network.hpp"

namespace wardlet::api {

class NetworkControl {
public:
    virtual ~NetworkControl() = default;
    // Switches the pf redirect and the network-service DNS as the request's
    // present fields ask ("pf", "sysdns", "lan_if").
    virtual Status ApplyNetwork(const model::NetworkReq& req, const std::filesystem::path& dataDir, int pfPort) = 0;
    // Whether the redirect rule to port is loaded.
    virtual bool PFRuleActive(int port) = 0;
};

// Every change fails with "not supported on this system"; no rule is loaded.
class UnsupportedNetwork final : public NetworkControl {
public:
    Status ApplyNetwork(const model::NetworkReq&, const std::filesystem::path&, int) override {
        return fail("not supported on this system");
    }
    bool PFRuleActive(int) override { return false; }
};

}  // namespace wardlet::api
