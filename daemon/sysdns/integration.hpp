#pragma once

// What start-up and shutdown change of the machine's network set-up: the pf
// redirect of port 53 and the network services' DNS servers, with the backup
// that lets a later start put the user's own servers back.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::sysdns {

class Integration {
public:
    virtual ~Integration() = default;

    // Redirects TCP and UDP port 53 to port (also on lanIf's IPv4 address when
    // lanIf is not empty); on success the redirect is active.
    virtual Status EnablePF(int port, std::string_view lanIf) = 0;
    // Removes the redirect; the first failure is returned.
    virtual Status DisablePF() = 0;
    // True when a network-service DNS backup lies in the data directory.
    virtual bool HasBackup(const std::filesystem::path& dataDir) = 0;
    // Points every network service's DNS at this machine, recording the
    // previous servers first.
    virtual Status Apply(const std::filesystem::path& dataDir) = 0;
    // Puts the recorded servers back; the backup goes once all succeeded.
    virtual Status Restore(const std::filesystem::path& dataDir) = 0;
};

// The name of the backup file in the data directory.
inline constexpr std::string_view kBackupFile = "dns-backup.json";

// For systems without the tools the integration drives: every change fails
// with "not supported on this system"; a backup is still seen, so start-up
// reports that it cannot restore it rather than ignoring it.
class UnsupportedIntegration final : public Integration {
public:
    Status EnablePF(int port, std::string_view lanIf) override;
    Status DisablePF() override;
    bool HasBackup(const std::filesystem::path& dataDir) override;
    Status Apply(const std::filesystem::path& dataDir) override;
    Status Restore(const std::filesystem::path& dataDir) override;
};

// The error of every change UnsupportedIntegration is asked for.
Error ErrNotSupported();

}  // namespace wardlet::sysdns
