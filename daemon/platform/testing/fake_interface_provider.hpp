#pragma once

#include <utility>
#include <vector>

#include "platform/net_interfaces.hpp"

namespace wardlet::platform {

// Hands out a fixed list of interfaces, or a fixed failure.
class FakeInterfaceProvider final : public InterfaceProvider {
public:
    explicit FakeInterfaceProvider(Result<std::vector<NetInterface>> interfaces)
        : interfaces_(std::move(interfaces)) {}
    Result<std::vector<NetInterface>> Interfaces() const override { return interfaces_; }

private:
    Result<std::vector<NetInterface>> interfaces_;
};

}  // namespace wardlet::platform
