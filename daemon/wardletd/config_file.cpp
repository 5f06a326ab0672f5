#include "wardletd/config_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "base/file_io.hpp"
#include "base/strings.hpp"
#include "wardletd/number_text.hpp"

namespace wardlet::wardletd {
namespace {

// The directory part of path as the user wrote it, cleaned: "." for a bare name.
std::string directoryOf(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().lexically_normal().string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir.empty() ? "." : dir;
}

// config.json is a few hundred bytes; anything near this size is not one.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

std::unexpected<Error> refuse(std::string_view op, const std::string& path, std::string_view why) {
    return fail(fmt::format("{} {}: {}", op, path, why));
}

// The content of the file at path, or nothing when no directory entry of that
// name exists (a first run). Whatever else is there must be a readable regular
// file of at most 1 MiB: starting on built-in defaults instead would serve DNS
// on every interface, and a FIFO or a device must not stall or flood start-up.
Result<std::optional<std::string>> readConfig(const std::string& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return fail(base::sysError("stat", path, errno));
    }
    // Non-blocking, so opening a FIFO returns at once; fstat then refuses it.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT && S_ISLNK(entry.st_mode))
            return refuse("open", path, "dangling symbolic link");
        return fail(base::sysError("open", path, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(base::sysError("stat", path, errno));
    if (S_ISDIR(st.st_mode)) return fail(base::sysError("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return refuse("read", path, "not a regular file");
    auto tooLarge = refuse("read", path, "larger than 1 MiB");
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxConfigBytes) return tooLarge;
    // The size may be wrong (a file still growing, or one of /proc's), so the
    // read itself stops past the limit.
    auto content = base::readFd(fd.get(), path, kMaxConfigBytes);
    if (!content) return fail(content.error());
    if (content->size() > kMaxConfigBytes) return tooLarge;
    return std::move(*content);
}

// Keys whose empty text is a value of its own: the command line refuses an
// empty address, so the file must not quietly mean every interface instead.
bool isAddressKey(std::string_view key) {
    return key == "dns" || key == "http" || key == "doh-addr" || key == "relay-dns" || key == "relay-control";
}

// The keys of the top-level object that occur more than once, each once, in
// the order of their second occurrence. The decoder keeps the last value of
// each without a word. text is known to be valid JSON.
std::vector<std::string> repeatedKeys(std::string_view text) {
    std::set<std::string> seen, repeated;
    std::vector<std::string> out;
    auto onKey = [&](int depth, base::Json::parse_event_t event, base::Json& parsed) {
        if (event == base::Json::parse_event_t::key && depth == 1) {
            auto key = parsed.get<std::string>();
            if (!seen.insert(key).second && repeated.insert(key).second) out.push_back(std::move(key));
        }
        return true;
    };
    try {
        const auto parsed = base::Json::parse(text.begin(), text.end(), onKey);
        (void)parsed;
    } catch (const nlohmann::json::exception&) {
        // Already decoded once: cannot happen.
    }
    return out;
}

}  // namespace

Result<std::string> writeDefaultConfig(const std::string& path, uid_t euid) {
    base::Json doc = {
        {"data", directoryOf(path)}, {"dns", "127.0.0.1:5300"},
        {"http", "127.0.0.1:8553"},  {"mode", "standalone"},
        {"pf", euid == 0},           {"pf-port", 5300},
        {"sysdns", false},           {"upstream", {"1.1.1.1:53", "9.9.9.9:53"}},
    };
    // base::Json keeps its keys sorted, which is the order the file is written in.
    std::string bytes = base::dumpJson(doc, 2);
    if (auto st = base::makeDirs(directoryOf(path), 0755); !st) return fail(st.error());
    // Through a temporary file, so a crash never leaves a half-written file
    // that would stop the next start with "invalid JSON".
    if (auto st = base::writeFileAtomic(path, bytes, 0600); !st) return fail(st.error());
    return bytes;
}

std::string configValueText(const base::Json& value) {
    switch (value.type()) {
        case base::Json::value_t::string:
            return value.get<std::string>();
        case base::Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case base::Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case base::Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case base::Json::value_t::number_float:
            return plainNumber(value.get<double>());
        case base::Json::value_t::array: {
            std::string out;
            bool first = true;
            for (const auto& e : value) {
                if (!e.is_string()) continue;
                if (!first) out += ',';
                out += e.get<std::string>();
                first = false;
            }
            return out;
        }
        default:
            return {};
    }
}

Result<std::set<std::string>> applyConfig(FlagSet& fs, const std::set<std::string>& commandLine,
                                          const std::string& path, uid_t euid, const LogFn& log) {
    std::set<std::string> applied;
    if (path.empty()) return applied;

    auto content = readConfig(path);
    if (!content) return fail(Error::wrap("config", content.error()));
    if (!*content) {
        auto written = writeDefaultConfig(path, euid);
        if (!written)
            return fail(
                fmt::format("config: write default {}: {}", path, written.error().message()));
        *content = std::move(*written);
    }

    auto doc = base::parseJson(**content);
    if (!doc)
        return fail(fmt::format("config: invalid JSON in {}: {}", path, doc.error().message()));
    if (doc->is_null()) return applied;
    if (!doc->is_object())
        return fail(fmt::format("config: invalid JSON in {}: expected an object, found {}", path,
                                doc->type_name()));

    for (const auto& key : repeatedKeys(**content))
        log(fmt::format("config: key {} given twice; the last one counts", base::quote(key)));
    for (const auto& [key, value] : doc->items()) {
        if (key == "config" || key.starts_with("_")) continue;
        if (!fs.Has(key)) {
            log(fmt::format("config: unknown key {} ignored", base::quote(key)));
            continue;
        }
        if (commandLine.contains(key)) continue;
        std::string text = configValueText(value);
        if (text.empty() && !(value.is_string() && isAddressKey(key))) continue;
        if (auto st = fs.Set(key, text); !st)
            return fail(fmt::format("config: bad value for {}: {}", base::quote(key),
                                    st.error().message()));
        applied.insert(key);
    }
    return applied;
}

}  // namespace wardlet::wardletd
