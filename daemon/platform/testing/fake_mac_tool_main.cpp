// The fake macOS tools as one executable: linked as /usr/sbin/scutil,
// /sbin/pfctl and so on under a fake root, it finds the root from the path it
// was started by, runs the call on the state file there under an exclusive
// lock, and prints what the tool would.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/fake_mac_tools.hpp"

namespace fake = wardlet::platform::fake;

int main(int argc, char** argv) {
    if (argc < 1) return 127;
    std::string self = argv[0];
    std::filesystem::path root;
    for (const char* p : fake::kToolPaths) {
        if (self.size() > std::strlen(p) && self.ends_with(p)) root = self.substr(0, self.size() - std::strlen(p));
    }
    if (root.empty()) {
        std::fprintf(stderr, "fake_mac_tool: not started through a tool path: %s\n", self.c_str());
        return 127;
    }
    int lock = ::open((root / "fake-mac-state.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 126;
    fake::State state = fake::LoadState(root);
    std::vector<std::string> args(argv, argv + argc);
    auto r = fake::Execute(state, root, args);
    fake::SaveState(root, state);
    ::close(lock);
    std::fwrite(r.out.data(), 1, r.out.size(), stdout);
    std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    std::fflush(nullptr);
    if (r.timedOut) {
        for (;;) ::pause();
    }
    return r.exitStatus;
}
