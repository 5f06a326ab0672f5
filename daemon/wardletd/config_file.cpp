#include "wardletd/config_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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

struct ReadOutcome {
    bool missing = false;
    Result<std::string> content;
};

ReadOutcome readConfig(const std::string& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        int err = errno;
        return {err == ENOENT, fail(base::sysError("open", path, err))};
    }
    return {false, base::readFd(fd.get(), path)};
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

    auto [missing, content] = readConfig(path);
    if (missing) content = writeDefaultConfig(path, euid);
    if (!content) {
        log(fmt::format("config: {} (using defaults)", content.error().message()));
        return applied;
    }

    auto doc = base::parseJson(*content);
    if (!doc)
        return fail(fmt::format("config: invalid JSON in {}: {}", path, doc.error().message()));
    if (doc->is_null()) return applied;
    if (!doc->is_object())
        return fail(fmt::format("config: invalid JSON in {}: expected an object, found {}", path,
                                doc->type_name()));

    for (const auto& [key, value] : doc->items()) {
        if (key == "config" || key.starts_with("_")) continue;
        if (!fs.Has(key)) {
            log(fmt::format("config: unknown key {} ignored", base::quote(key)));
            continue;
        }
        if (commandLine.contains(key)) continue;
        std::string text = configValueText(value);
        if (text.empty()) continue;
        if (auto st = fs.Set(key, text); !st)
            return fail(fmt::format("config: bad value for {}: {}", base::quote(key),
                                    st.error().message()));
        applied.insert(key);
    }
    return applied;
}

}  // namespace wardlet::wardletd
