#pragma once

#include <QString>
#include <filesystem>

#include "base/result.hpp"

// The texts of the root work on this machine: the install script with its
// configuration document and launchd job, the stop script and the cleanup
// script. Every fixed absolute path in them stands under the system root,
// which is "/" on a Mac (the texts are then exactly the shipped ones) and a
// temporary directory in tests.
namespace wardlet::app::model {

// The launchd label of the daemon and the root-owned copy the job runs (an
// app bundle belongs to its user, whose processes could otherwise swap the
// program that launchd keeps running as root).
inline constexpr char kDaemonLabel[] = "com.local.dunmarrow.service";
inline constexpr char kInstalledJobFile[] =
    "/Library/LaunchDaemons/com.local.dunmarrow.service.plist";
inline constexpr char kRootDaemonCopy[] = "/Library/PrivilegedHelperTools/wardletd-daemon";

// The text put before every fixed absolute path: empty for "/", else the
// root itself. Only roots of letters, digits and "/._-" are taken, so the
// root can stand unquoted in every line.
class RootPrefix {
  public:
    static Result<RootPrefix> of(const std::filesystem::path& root);
    // The fixed absolute path under the root.
    QString at(const char* absolute) const { return text_ + QLatin1String(absolute); }
    const QString& text() const { return text_; }

  private:
    QString text_;
};

// Text as one single-quoted shell word ("'" becomes "'\''").
QString shellQuoted(const QString& text);

// The daemon's default configuration, "{", one key per line, "}".
QString configDocument(const RootPrefix& root);
// The launchd job description that runs the root-owned copy of the daemon.
QString launchdJob(const RootPrefix& root);
// Installs the daemon at wardletdPath (inside the app bundle) as a root
// launchd job and starts it; no line end after the last line.
QString installScript(const RootPrefix& root, const QString& wardletdPath);
// Stops the job and removes its file and the daemon copy; no final line end.
QString stopScript(const RootPrefix& root);
// Undoes everything the daemon and earlier installations changed (with
// uninstallApp also logs, receipts and the app, with purgeData too the data
// directory), then fails naming what is still in place.
QString rootCleanupShellScript(const RootPrefix& root, bool uninstallApp, bool purgeData);

}  // namespace wardlet::app::model
