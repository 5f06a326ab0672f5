/*
 * Imitates launchctl, pkill, pkgutil, sed and chown closely enough for scripts, but with real
 * processes and files. Each command takes its argument list with the tool's name at index 0 and
 * answers with output and an exit status. launchctl keeps loaded jobs in State and notes the pid
 * of every process it starts; pkill signals only pids from that list, so other processes on the
 * machine are out of its reach. Process state is read from /proc, which ties the code to Linux.
 */
#include "platform/testing/fake_mac_jobs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace wardlet::platform::fake {
namespace {

CommandResult ok(std::string out = {}) { return {.out = std::move(out)}; }
CommandResult bad(int exit, std::string err) { return {.err = std::move(err), .exitStatus = exit}; }

std::optional<std::string> readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// &amp; goes last and the search resumes after each replacement, so text is decoded once:
// "&amp;lt;" becomes "&lt;" and not "<".
std::string unescaped(std::string s) {
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos;
             at += std::string_view(to).size())
            s.replace(at, std::string_view(from).size(), to);
    }
    return s;
}

// The <string> values from the element after <key>name</key>: one, or an
// array's.
std::vector<std::string> valuesOf(const std::string& doc, const std::string& name) {
    std::vector<std::string> out;
    auto at = doc.find("<key>" + name + "</key>");
    if (at == std::string::npos) return out;
    // 11 is the length of <key> and </key> together; for Label this skips 16 characters.
    at += name.size() + 11;
    auto next = doc.find_first_not_of(" \n", at);
    if (next == std::string::npos) return out;
    std::string_view rest(doc);
    rest.remove_prefix(next);
    const bool array = rest.starts_with("<array>");
    // The 9 keeps the closing tag inside body, where the loop looks for it: "<string>a</string>"
    // has it at 9, so body is 18 long.
    const auto end = array ? rest.find("</array>") : rest.find("</string>") + 9;
    std::string_view body = rest.substr(0, end);
    for (std::size_t p = 0; (p = body.find("<string>", p)) != std::string::npos;) {
        auto close = body.find("</string>", p);
        if (close == std::string::npos) break;
        out.push_back(unescaped(std::string(body.substr(p + 8, close - p - 8))));
        // Going on from the closing tag is enough, since "</string>" does not match "<string>".
        p = close;
        if (!array) break;
    }
    return out;
}

// Starts job's program detached (its parent is gone at once, so nothing
// here has to reap it), with the fake root in its environment; its pid.
int start(const Job& job, const std::filesystem::path& root) {
    int pipefd[2];
    // The pipe brings the job's pid back from the middle process. Close-on-exec keeps the job's
    // program from inheriting it.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return 0;
    pid_t first = ::fork();
    if (first == 0) {
        ::setsid();
        // The second fork gives the job a parent that exits at once, so it is adopted elsewhere.
        // If this fork fails, -1 goes through the pipe and ends up as 0 below.
        pid_t second = ::fork();
        if (second == 0) {
            int in = ::open("/dev/null", O_RDONLY);
            // Opened for appending, so a restarted job adds to its log. A log that cannot be
            // opened is replaced by the /dev/null descriptor.
            int out = job.out.empty()
                          ? ::open("/dev/null", O_WRONLY)
                          : ::open(job.out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            int err = job.err.empty()
                          ? ::open("/dev/null", O_WRONLY)
                          : ::open(job.err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(in, 0);
            ::dup2(out < 0 ? in : out, 1);
            ::dup2(err < 0 ? in : err, 2);
            ::setenv("WARDLET_SYSTEM_ROOT", root.c_str(), 1);
            // Pointers into job.program, ended by the null that execv requires. A failing execv
            // shows only as exit status 127 of the job; the caller still gets its pid.
            std::vector<char*> argv;
            for (const auto& a : job.program) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        (void)!::write(pipefd[1], &second, sizeof second);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    pid_t pid = 0;
    // Only the short-lived middle process is a child of this one, so it alone is waited for.
    if (first > 0) {
        (void)!::read(pipefd[0], &pid, sizeof pid);
        ::waitpid(first, nullptr, 0);
    }
    ::close(pipefd[0]);
    return pid > 0 ? pid : 0;
}

// TERM, then KILL when it has not ended within 3 s.
void stop(int pid) {
    // 0 stands for a job that did not start. It must not reach kill, where 0 and negative values
    // address process groups.
    if (pid <= 0 || !Running(pid)) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300 && Running(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Running(pid)) ::kill(pid, SIGKILL);
    // Gives the KILL up to 1 s to take effect, so a stop can block for about 4 s in all.
    for (int i = 0; i < 100 && Running(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The process name as the kernel keeps it, at most 15 characters; empty when the process is gone.
std::string comm(int pid) {
    auto text = readFile(fmt::format("/proc/{}/comm", pid));
    if (!text) return {};
    while (!text->empty() && text->back() == '\n') text->pop_back();
    return *text;
}

// Loads a job from its plist and starts it. All checks come before start, so a refused plist
// leaves neither a process nor a change in State.
CommandResult bootstrap(State& s, const std::filesystem::path& root, const std::string& plist) {
    auto doc = readFile(plist);
    if (!doc)
        return bad(
            5, fmt::format("Bootstrap failed: 5: Input/output error\n{}: No such file\n", plist));
    struct stat st {};
    // The owner must be root, and neither group nor others may write: 0644 & 022 is 0 and passes,
    // 0664 & 022 is 020 and is refused.
    if (::stat(plist.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0)
        return bad(
            5,
            fmt::format(
                "Bootstrap failed: 5: Input/output error\n{}: Path had bad ownership/permissions\n",
                plist));
    Job job;
    job.plist = plist;
    job.program = valuesOf(*doc, "ProgramArguments");
    const auto label = valuesOf(*doc, "Label");
    // Compares the exact text, line breaks included, so a plist that is valid XML but laid out
    // differently is refused.
    const bool wellFormed = doc->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") &&
                            doc->find("<plist version=\"1.0\">\n<dict>\n") != std::string::npos &&
                            doc->ends_with("</dict>\n</plist>\n");
    if (!wellFormed || label.size() != 1 || job.program.empty())
        return bad(5, "Bootstrap failed: 5: Input/output error\n");
    if (::access(job.program[0].c_str(), X_OK) != 0)
        return bad(5, fmt::format("Bootstrap failed: 5: Input/output error\n{}: not executable\n",
                                  job.program[0]));
    // A label can be loaded once; it has to be booted out before it is bootstrapped again.
    if (s.jobs.contains(label[0])) return bad(5, "Bootstrap failed: 5: Input/output error\n");
    if (auto v = valuesOf(*doc, "StandardOutPath"); !v.empty()) job.out = v[0];
    if (auto v = valuesOf(*doc, "StandardErrorPath"); !v.empty()) job.err = v[0];
    // A failed start gives pid 0. The job is still registered and the command succeeds, but print
    // then shows it as not running.
    job.pid = start(job, root);
    if (job.pid) s.started.push_back(job.pid);
    s.jobs[label[0]] = job;
    return ok();
}

}  // namespace

// Signal 0 only probes. A zombie still answers it, so the state letter in /proc decides, and a
// process that has ended but was not reaped counts as not running.
bool Running(int pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    auto stat = readFile(fmt::format("/proc/{}/stat", pid));
    if (!stat) return false;
    // The line reads "pid (name) state ...", and the name may itself contain parentheses, so the
    // last one is taken: in "42 (a) b) Z 1" the state is two characters after it.
    auto close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

CommandResult launchctl(State& s, const std::filesystem::path& root,
                        const std::vector<std::string>& a) {
    const auto label = [&](const std::string& target) -> std::optional<std::string> {
        if (!target.starts_with("system/")) return std::nullopt;
        return target.substr(7);
    };
    if (a.size() == 3 && a[1] == "bootstrap" && a[2] == "system")
        return bad(64, "Usage: launchctl bootstrap <domain-target> [service-path]\n");
    if (a.size() == 4 && a[1] == "bootstrap" && a[2] == "system") return bootstrap(s, root, a[3]);
    const bool kick = a.size() == 4 && a[1] == "kickstart" && a[2] == "-k";
    // These three share the target lookup, with its 64 for a target outside system/ and 113 for a
    // label not loaded. kickstart counts only with -k; without it the call ends in the usage
    // error.
    if ((a.size() == 3 && (a[1] == "bootout" || a[1] == "print")) || kick) {
        auto name = label(a.back());
        if (!name) return bad(64, "Unrecognized target specifier.\n");
        auto it = s.jobs.find(*name);
        if (it == s.jobs.end())
            return bad(113,
                       fmt::format("Could not find service \"{}\" in domain for system\n", *name));
        if (a[1] == "print")
            return ok(fmt::format("system/{} = {{\n\tpath = {}\n\tstate = {}\n\tpid = {}\n}}\n",
                                  *name, it->second.plist,
                                  Running(it->second.pid) ? "running" : "not running",
                                  it->second.pid));
        // Only bootout and kickstart get here, and both need the old process ended first.
        stop(it->second.pid);
        if (a[1] == "bootout") {
            // The pid stays in s.started; pkill drops it once the process is no longer running.
            s.jobs.erase(it);
            return ok();
        }
        // Restarts from the program and log paths stored at bootstrap; the plist is not read
        // again.
        it->second.pid = start(it->second, root);
        if (it->second.pid) s.started.push_back(it->second.pid);
        return ok();
    }
    return bad(64, "Usage: launchctl <subcommand> ... | help [subcommand]\n");
}

// Supports exact name matching only, so -x is required. A second pattern or an unknown option is a
// usage error with status 2.
CommandResult pkill(State& s, const std::vector<std::string>& a) {
    int sig = SIGTERM;
    bool exact = false;
    std::string name;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "-x")
            exact = true;
        else if (a[i] == "-9")
            sig = SIGKILL;
        else if (a[i] == "-0")
            sig = 0;
        else if (!a[i].starts_with("-") && name.empty())
            name = a[i];
        else
            return bad(2, "usage: pkill [-signal] [-x] pattern\n");
    }
    if (!exact || name.empty()) return bad(2, "usage: pkill [-signal] [-x] pattern\n");
    bool matched = false;
    for (int pid : s.started) {
        // The kernel's name is cut at 15 characters, so the pattern is cut too:
        // "abcdefghijklmnopqr" is compared as "abcdefghijklmno".
        if (!Running(pid) || comm(pid) != name.substr(0, 15)) continue;
        matched = true;
        // With -0 a match is reported but nothing is sent.
        if (sig) ::kill(pid, sig);
    }
    // Only the living are worth remembering.
    std::erase_if(s.started, [](int pid) { return !Running(pid); });
    return matched ? ok() : CommandResult{.exitStatus = 1};
}

// Lists the recorded packages, one per line, or removes one; forgetting an unknown package fails
// with 1 and changes nothing.
CommandResult pkgutil(State& s, const std::vector<std::string>& a) {
    if (a.size() == 2 && a[1] == "--pkgs") {
        std::string out;
        for (const auto& p : s.packages) out += p + "\n";
        return ok(out);
    }
    if (a.size() == 3 && a[1] == "--forget") {
        auto it = std::find(s.packages.begin(), s.packages.end(), a[2]);
        if (it == s.packages.end())
            return bad(1, fmt::format("No receipt for '{}' found at '/'.\n", a[2]));
        s.packages.erase(it);
        return ok(fmt::format("Forgot package '{}' on '/'.\n", a[2]));
    }
    return bad(1, "Usage: pkgutil [options] [commands]\n");
}

// BSD sed's "-i '' '/re/d' file" (an empty backup suffix as its own
// argument), the one form the scripts use.
CommandResult sedInPlace(const std::vector<std::string>& a) {
    if (a.size() != 5 || a[1] != "-i" || !a[2].empty() || a[3].size() < 3 || a[3].front() != '/' ||
        !a[3].ends_with("/d"))
        return bad(1, "usage: sed -i '' '/re/d' file\n");
    std::regex re;
    try {
        // Drops the leading slash and the trailing "/d": "/foo/d" has 6 characters, and the 3 from
        // index 1 are "foo". The basic grammar matches what sed uses without -E.
        re = std::regex(a[3].substr(1, a[3].size() - 3), std::regex::basic);
    } catch (const std::regex_error&) {
        return bad(1, "sed: 1: bad regular expression\n");
    }
    auto text = readFile(a[4]);
    if (!text) return bad(1, fmt::format("sed: {}: No such file or directory\n", a[4]));
    std::string kept;
    std::istringstream in(*text);
    // Each kept line is written with a newline, so a last line without one gains it.
    for (std::string line; std::getline(in, line);)
        if (!std::regex_search(line, re)) kept += line + "\n";
    // Truncating is possible only now that the whole text is in memory.
    std::ofstream(a[4], std::ios::trunc) << kept;
    return ok();
}

// "root:wheel" (wheel is gid 0 on a Mac; Debian has no such group).
CommandResult chown(const std::vector<std::string>& a) {
    if (a.size() != 3 || a[1] != "root:wheel") return bad(1, "usage: chown root:wheel file\n");
    // The :: picks the system call; the plain name would mean this function. Changing the owner to
    // 0 usually needs root, and a refusal is reported with the system's error text.
    if (::chown(a[2].c_str(), 0, 0) != 0)
        return bad(1, fmt::format("chown: {}: {}\n", a[2], std::strerror(errno)));
    return ok();
}

}  // namespace wardlet::platform::fake
