#include "sysdns/integration.hpp"

#include <system_error>

namespace wardlet::sysdns {

Error ErrNotSupported() { return Error("not supported on this system"); }

Status UnsupportedIntegration::EnablePF(int, std::string_view) { return fail(ErrNotSupported()); }

// Nothing was ever enabled here, so there is nothing to remove.
Status UnsupportedIntegration::DisablePF() { return {}; }

bool UnsupportedIntegration::HasBackup(const std::filesystem::path& dataDir) {
    std::error_code ec;
    return std::filesystem::exists(dataDir / kBackupFile, ec);
}

Status UnsupportedIntegration::Apply(const std::filesystem::path&) { return fail(ErrNotSupported()); }

Status UnsupportedIntegration::Restore(const std::filesystem::path&) { return fail(ErrNotSupported()); }

}  // namespace wardlet::sysdns
