#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace wardlet::app::platform {

// Why a root script did not succeed: the prompt's or the script's error
// number (-1 when none was given) and its message.
struct ScriptFailure {
    int code = -1;
    QString message;
};
// The user cancelled the administrator prompt.
inline constexpr int kPromptCancelled = -128;

// Runs a script file as root after one administrator prompt. The file waits
// in the user's temporary directory meanwhile, so the root side runs a
// root-only copy of it, and only when the copy's SHA-256 is sha256Hex.
class PrivilegedRunner {
  public:
    virtual ~PrivilegedRunner() = default;
    // None on success.
    virtual QCoro::Task<std::optional<ScriptFailure>> run(QString scriptFile,
                                                          QByteArray sha256Hex) = 0;
};

// The arguments of /bin/bash, run as root, that copy scriptFile to a
// directory of root's own, check the copy's digest and run it; its result is
// the script's, or 1 with a message when the copy cannot be made or differs.
QStringList rootLaunchArguments(const QString& scriptFile, const QByteArray& sha256Hex);

// The app already runs as root (no prompt exists): /bin/bash through the
// daemon's command runner, off the main thread. A non-zero exit is a failure
// with that number and the script's error output.
class RootShellRunner final : public PrivilegedRunner {
  public:
    QCoro::Task<std::optional<ScriptFailure>> run(QString scriptFile,
                                                  QByteArray sha256Hex) override;
};

}  // namespace wardlet::app::platform
