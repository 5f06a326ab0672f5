/*
 * Runs a dbus-daemon and an avahi-daemon of the test's own, so mDNS can be tested apart from the
 * host's. Start writes both configs, spawns the bus, waits for its address, then spawns avahi in
 * new mount and network namespaces and waits for its startup message. Each child writes to a pipe,
 * whose text tells readiness and explains failures. AskMdns enters avahi's network namespace to
 * send it a query. Outside Linux, Unsupported gives a reason and the calls fail.
 */
#include "testing/private_avahi.hpp"

#include <fmt/format.h>

#if defined(__linux__)

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/file_io.hpp"

namespace wardlet::testing {
namespace {

constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kAvahiDaemon = "/usr/sbin/avahi-daemon";

// Goes through fmt::format, which puts the socket path at {}; any other brace added here must be
// doubled.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

constexpr const char* kAvahiConfig = R"([server]
host-name=wardlet-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";

// argv or envp for execve, built before fork: the child may not allocate.
class CStrings {
  public:
    // The pointers lead into s_, so its strings must not change afterwards, and a copy would still
    // point at the original's. The closing null ends the list for execve.
    explicit CStrings(std::vector<std::string> s) : s_(std::move(s)) {
        for (auto& x : s_) p_.push_back(x.data());
        p_.push_back(nullptr);
    }
    char* const* get() const { return p_.data(); }

  private:
    std::vector<std::string> s_;
    std::vector<char*> p_;
};

// Between fork and exec only async-signal-safe calls are allowed.
[[noreturn]] void childFail(const char* what) {
    if (::write(STDERR_FILENO, what, std::strlen(what)) < 0) {
    }
    _exit(127);
}

// Runs first in the child, so that later childFail messages reach the pipe. The descriptors dup2
// makes lack close-on-exec and survive execve, while the pipe's own ends close.
void childOutput(int out) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) childFail("dup2\n");
}

// Private mount and network namespaces, a fresh /run, and a loopback
// interface that is up and takes multicast, which avahi needs.
void childIsolate() {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) childFail("unshare\n");
    // Without this, the tmpfs below could propagate to the host's /run where mounts are shared.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        childFail("mount private\n");
    // Hides the host's /run from avahi, so its config and the bus socket must lie elsewhere.
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        childFail("mount /run\n");
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, "lo", 3);
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) childFail("get lo flags\n");
    // A new network namespace starts with lo down; the other flags read above are kept.
    ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
    if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) childFail("set lo flags\n");
}

Result<pid_t> spawn(const CStrings& argv, const CStrings& envp, int out, bool isolate) {
    pid_t pid = ::fork();
    if (pid < 0) return fail(fmt::format("fork: {}", std::strerror(errno)));
    if (pid == 0) {
        childOutput(out);
        if (isolate) childIsolate();
        ::execve(argv.get()[0], argv.get(), envp.get());
        childFail("execve\n");
    }
    return pid;
}

// Skips non-positive pids, which kill would take as process groups. Waiting reaps the child, and
// is retried when a signal interrupts it.
void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads out until what it wrote holds marker. A child that ends or stays
// silent for 10 s fails, with what it wrote.
Status awaitOutput(int out, std::string_view marker, std::string_view who) {
    using Steady = std::chrono::steady_clock;
    // One deadline covers the whole wait; output does not extend it.
    auto deadline = Steady::now() + std::chrono::seconds(10);
    std::string text;
    pollfd p{out, POLLIN, 0};
    // Text accumulates, so a marker split over two reads is still found.
    while (text.find(marker) == std::string::npos) {
        // Rounded up, so 0.4 ms left polls for 1 ms rather than counting as expired. Past the
        // deadline poll is skipped, as a negative timeout would wait forever.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
        int n = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(fmt::format("{} not ready in 10s: {}", who, text));
        char buf[4096];
        ssize_t got = ::read(out, buf, sizeof buf);
        // A read of 0 means that no write end is open any more, normally because the child ended.
        if (got <= 0) return fail(fmt::format("{} ended: {}", who, text));
        text.append(buf, static_cast<std::size_t>(got));
    }
    return {};
}

// Both ends stay owned by the optionals; the returned descriptor is the write end, borrowed for
// spawn.
Result<int> outputPipe(std::optional<base::UniqueFd>& readEnd,
                       std::optional<base::UniqueFd>& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(fmt::format("pipe: {}", std::strerror(errno)));
    readEnd.emplace(fds[0]);
    writeEnd.emplace(fds[1]);
    return fds[1];
}

// Runs on a thread of its own: setns moves only the calling thread, and the
// socket stays in the namespace it was made in.
Result<std::string> askInside(pid_t pid, std::string_view query) {
    // Start waits for avahi's startup message, so the child has left the host's namespace by now.
    base::UniqueFd ns(::open(fmt::format("/proc/{}/ns/net", pid).c_str(), O_RDONLY | O_CLOEXEC));
    if (!ns.valid() || ::setns(ns.get(), CLONE_NEWNET) != 0)
        return fail(fmt::format("enter avahi's network namespace: {}", std::strerror(errno)));
    // Left unbound: the kernel picks the source port, and the reply is expected back there.
    base::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5353);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!s.valid() || ::sendto(s.get(), query.data(), query.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        return fail(fmt::format("send mDNS query: {}", std::strerror(errno)));
    pollfd p{s.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return fail("no mDNS reply in 5s");
    char buf[9000];
    ssize_t got = ::recv(s.get(), buf, sizeof buf, 0);
    if (got < 0) return fail(fmt::format("receive mDNS reply: {}", std::strerror(errno)));
    return std::string(buf, static_cast<std::size_t>(got));
}

}  // namespace

std::optional<std::string> PrivateAvahi::Unsupported() {
    if (::geteuid() != 0) return "needs root for avahi-daemon and its namespaces";
    for (const char* binary : {kBusDaemon, kAvahiDaemon})
        if (::access(binary, X_OK) != 0) return fmt::format("{} is not installed", binary);
    // Tries unshare in a child, so the test process keeps its own namespaces. The exit status
    // carries the answer: 0 when it worked.
    pid_t pid = ::fork();
    if (pid < 0) return "cannot fork";
    if (pid == 0) _exit(::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "cannot create mount and network namespaces here";
    return std::nullopt;
}

// Each pid is stored once its spawn succeeds, so a later failure destroys p and stops what already
// runs. The bus must be ready first, since avahi connects to it at startup.
Result<std::unique_ptr<PrivateAvahi>> PrivateAvahi::Start(const std::filesystem::path& dir,
                                                          const std::filesystem::path& busSocket) {
    std::unique_ptr<PrivateAvahi> p(new PrivateAvahi);
    auto busConfig = dir / "bus.conf";
    auto avahiConfig = dir / "avahi-daemon.conf";
    if (auto s =
            base::writeFileAtomic(busConfig, fmt::format(kBusConfig, busSocket.string()), 0644);
        !s)
        return fail(s.error());
    if (auto s = base::writeFileAtomic(avahiConfig, kAvahiConfig, 0644); !s) return fail(s.error());

    std::optional<base::UniqueFd> busWrite, avahiWrite;
    auto busOut = outputPipe(p->busOut_, busWrite);
    if (!busOut) return fail(busOut.error());
    // --print-address=1 writes the bus address to stdout, the text awaited below.
    CStrings busArgv({kBusDaemon, "--config-file=" + busConfig.string(), "--nofork", "--nopidfile",
                      "--print-address=1"});
    CStrings busEnv({"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    auto bus = spawn(busArgv, busEnv, *busOut, false);
    if (!bus) return fail(bus.error());
    p->bus_ = *bus;
    // The parent's copy must go, or a daemon that died would never cause end of file on the pipe.
    busWrite.reset();
    if (auto s = awaitOutput(p->busOut_->get(), "unix:path=", "dbus-daemon"); !s)
        return fail(s.error());

    auto avahiOut = outputPipe(p->avahiOut_, avahiWrite);
    if (!avahiOut) return fail(avahiOut.error());
    CStrings avahiArgv({kAvahiDaemon, "--file=" + avahiConfig.string(), "--no-drop-root",
                        "--no-chroot", "--no-rlimits", "--no-proc-title"});
    CStrings avahiEnv({"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + busSocket.string()});
    auto avahi = spawn(avahiArgv, avahiEnv, *avahiOut, true);
    if (!avahi) return fail(avahi.error());
    p->avahi_ = *avahi;
    avahiWrite.reset();
    if (auto s = awaitOutput(p->avahiOut_->get(), "Server startup complete", "avahi-daemon"); !s)
        return fail(s.error());
    return p;
}

Result<std::string> PrivateAvahi::AskMdns(std::string_view query) const {
    Result<std::string> reply;
    // Joined before reply and query leave scope, so capturing by reference holds.
    std::thread([&] { reply = askInside(avahi_, query); }).join();
    return reply;
}

PrivateAvahi::~PrivateAvahi() {
    // Avahi goes first, while the bus it uses is still up.
    stop(avahi_);
    stop(bus_);
}

}  // namespace wardlet::testing

#else

namespace wardlet::testing {

// Always gives a reason, so a test that asks first can skip.
std::optional<std::string> PrivateAvahi::Unsupported() { return "avahi runs on Linux only"; }

Result<std::unique_ptr<PrivateAvahi>> PrivateAvahi::Start(const std::filesystem::path&,
                                                          const std::filesystem::path&) {
    return fail("avahi runs on Linux only");
}

Result<std::string> PrivateAvahi::AskMdns(std::string_view) const {
    return fail("avahi runs on Linux only");
}

PrivateAvahi::~PrivateAvahi() = default;

}  // namespace wardlet::testing

#endif
