#pragma once

// Points the Mac's network services' DNS at this machine with networksetup,
// keeping each service's servers from before the first change in
// "dns-backup.json" of the data directory so they can be put back, and
// flushes the system's DNS caches after a change. One lock serialises every
// change and every read-modify-write of the backup.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "sysdns/tools.hpp"

namespace wardlet::sysdns {

// Service name to its servers before the first change (empty: the network's).
using Backup = std::map<std::string, std::vector<std::string>>;

class NetworkServices {
public:
    explicit NetworkServices(const Tools& tools) : tools_(tools) {}

    bool HasBackup(const std::filesystem::path& dataDir);
    Status Apply(const std::filesystem::path& dataDir);
    Status Restore(const std::filesystem::path& dataDir);
    // Only the primary service (the one the default route leaves through)
    // points here; the others go back to their saved servers.
    Status ApplyPrimary(const std::filesystem::path& dataDir);

    Result<std::vector<std::string>> services() const;
    Result<std::vector<std::string>> current(const std::string& service) const;
    Status set(const std::string& service, const std::vector<std::string>& servers) const;
    void flush() const;
    Result<std::string> PrimaryService() const;

private:
    Status apply(const std::filesystem::path& dataDir);

    // Logs why a service is left alone, once while the reason stays the same.
    void noteSkipped(const std::string& service, const std::string& why);

    const Tools& tools_;
    std::mutex mu_;
    std::map<std::string, std::string> skipped_;  // service -> why, under mu_
};

// The backup of dataDir: empty when there is none; an error when a file is
// there that cannot be read or decoded, which is then never overwritten.
Result<Backup> loadBackup(const std::filesystem::path& dataDir);
Status saveBackup(const std::filesystem::path& dataDir, const Backup& backup);

}  // namespace wardlet::sysdns
