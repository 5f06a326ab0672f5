/*
 * Runs a real pebble process as a test's certificate authority. Start picks ports, writes a
 * certificate, key and config into dir, spawns the binary and polls the directory URL over HTTPS
 * until it answers. The object then owns the process through pid_, and the destructor ends it.
 * Requests to both of pebble's servers trust caFile_, the certificate written at the start, while
 * names are looked up at the DNS server passed in, which ResolveToLoopback can script.
 */
#include "testing/pebble.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "testing/curl_fetch.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/tls_certificate.hpp"

extern char** environ;

namespace wardlet::testing {
namespace {

constexpr const char* kBinary = "/usr/bin/pebble";
constexpr auto kStartGuard = std::chrono::seconds(10);

// Binding port 0 makes the kernel pick a port, getsockname reads it back, and closing releases it
// for pebble or the test to bind. Nothing holds the port in between.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

void ResolveToLoopback(FakeUpstream& dns) {
    dns.SetScript([](const Ask& ask) {
        ReplySpec reply;
        // Asks other than A (type 1) need an explicit empty list, since ReplySpec starts with one
        // address.
        reply.a =
            ask.qtype == 1 ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{};
        return std::vector<Send>{{makeReply(ask, reply)}};
    });
}

std::optional<std::string> Pebble::Unsupported() {
    if (::access(kBinary, X_OK) != 0)
        return std::string("pebble is not installed (apt-get install pebble)");
    return std::nullopt;
}

Result<std::unique_ptr<Pebble>> Pebble::Start(const std::filesystem::path& dir,
                                              std::uint16_t tlsPort, const std::string& dnsServer) {
    std::unique_ptr<Pebble> p(new Pebble());
    p->port_ = freePort();
    p->managementPort_ = freePort();
    const auto cert = MakeTestCertificate("pebble");
    writeFile(dir / "pebble-cert.pem", cert.certPem, 0644);
    writeFile(dir / "pebble-key.pem", cert.keyPem, 0600);
    p->caFile_ = (dir / "pebble-cert.pem").string();
    // Doubled braces are fmt's escape for literal ones in the JSON.
    writeFile(
        dir / "pebble.json",
        fmt::format(
            R"({{"pebble": {{"listenAddress": "127.0.0.1:{}", "managementListenAddress": "127.0.0.1:{}",
"certificate": "{}", "privateKey": "{}", "httpPort": {}, "tlsPort": {}, "ocspResponderURL": "",
"externalAccountBindingRequired": false}}}})",
            p->port_, p->managementPort_, (dir / "pebble-cert.pem").string(),
            (dir / "pebble-key.pem").string(), freePort(), tlsPort),
        0644);

    const std::string config = (dir / "pebble.json").string();
    const std::string log = (dir / "pebble.log").string();
    std::vector<std::string> args = {kBinary,      "-config", config,
                                     "-dnsserver", dnsServer, "-strict=false"};
    std::vector<std::string> env = {"PEBBLE_VA_NOSLEEP=1", "PEBBLE_WFE_NONCEREJECT=0",
                                    "PEBBLE_AUTHZREUSE=0"};
    // These point into the strings of args and env, which must stay unchanged until posix_spawn
    // returns; both lists end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order added, so stderr joins the log that stdout already opened.
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawn(&p->pid_, kBinary, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // A failed spawn may leave pid_ unspecified, and the destructor must not signal a stray
        // process.
        p->pid_ = -1;
        return fail(fmt::format("spawn pebble: {}", std::strerror(rc)));
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Fetch(FetchRequest{.url = p->DirectoryURL(), .caFile = p->caFile_}).status == 200)
            return p;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(50));  // an external process starting up
    }
    // Returning here destroys p, which terminates and reaps the process.
    return fail("pebble did not start; see " + log);
}

std::uint16_t Pebble::FreePort() { return freePort(); }

Pebble::~Pebble() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string Pebble::DirectoryURL() const { return fmt::format("https://127.0.0.1:{}/dir", port_); }

// Fails with the fetch error when there is one, otherwise with the status, such as "pebble root:
// 404".
Result<std::string> Pebble::IssuingRoot() const {
    auto r = Fetch(FetchRequest{.url = fmt::format("https://127.0.0.1:{}/roots/0", managementPort_),
                                .caFile = caFile_});
    if (r.status != 200)
        return fail("pebble root: " + (r.error.empty() ? std::to_string(r.status) : r.error));
    return r.body;
}

}  // namespace wardlet::testing
