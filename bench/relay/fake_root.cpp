// Makes a fake macOS system root for the relay benchmark: every tool path
// links to the fake tool executable, whose state is a typical Mac's (one
// Wi-Fi service with its router's DNS, the stock pf anchors).
//   relay_bench_fake_root ROOT FAKE_MAC_TOOL
#include <cstdio>
#include <exception>

#include "platform/testing/fake_mac_tools.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ROOT FAKE_MAC_TOOL\n", argv[0]);
        return 2;
    }
    try {
        wardlet::platform::fake::Install(argv[1], argv[2], wardlet::platform::fake::TypicalMac());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
