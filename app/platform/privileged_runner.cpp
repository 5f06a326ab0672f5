/*
 * Runs a script through a fixed bash launcher that copies it to a fresh directory, compares the
 * copy's SHA-256 with the expected one and executes the copy. rootLaunchArguments() builds the
 * launcher's arguments; run() hands them to the process runner on a worker thread and turns the
 * outcome into none or a ScriptFailure. The calling thread's event loop stays free meanwhile.
 */
#include "platform/privileged_runner.hpp"

#include <qcoro/qcorothread.h>

#include <QThread>
#include <memory>

#include "platform/command_runner.hpp"

namespace wardlet::app::platform {

namespace {

// $1 the script file, $2 its digest. mktemp makes the directory 0700.
constexpr char kRootLaunch[] = R"(set -u
dir=$(/usr/bin/mktemp -d /tmp/wardlet-root.XXXXXX) || exit 1
trap '/bin/rm -rf "$dir"' EXIT
/bin/cp "$1" "$dir/script.sh" || exit 1
sum=$(/usr/bin/shasum -a 256 "$dir/script.sh") || exit 1
if [ "${sum%% *}" != "$2" ]; then
    echo "The script changed before it could run." >&2
    exit 1
fi
/bin/bash "$dir/script.sh")";

// The cleanup script alone sleeps over a second; pfctl has no time-out.
constexpr std::chrono::minutes kScriptTimeout{5};

}  // namespace

// With bash -c, the word after the script text becomes $0. The fixed name fills that place, so the
// file arrives as $1 and the digest as $2.
QStringList rootLaunchArguments(const QString& scriptFile, const QByteArray& sha256Hex) {
    return {QStringLiteral("-c"), QString::fromLatin1(kRootLaunch), QStringLiteral("wardlet-root"),
            scriptFile, QString::fromLatin1(sha256Hex)};
}

QCoro::Task<std::optional<ScriptFailure>> RootShellRunner::run(QString scriptFile,
                                                               QByteArray sha256Hex) {
    wardlet::platform::Command cmd{.path = "/bin/bash", .timeout = kScriptTimeout};
    for (const QString& a : rootLaunchArguments(scriptFile, sha256Hex))
        cmd.args.push_back(a.toStdString());
    // Shared by the coroutine and the thread, so the result has an owner on either side.
    auto ran = std::make_shared<Result<wardlet::platform::CommandResult>>();
    const std::unique_ptr<QThread> worker(
        QThread::create([cmd, ran] { *ran = wardlet::platform::ProcessRunner().Run(cmd); }));
    worker->start();
    // The thread writes the result, so it is read only after this wait. A QThread must not be
    // destroyed while it is running either.
    co_await qCoro(worker.get()).waitForFinished();

    // The order matters: a command that could not be run has no result to look at, and a time-out
    // is reported as such whatever exit status was recorded.
    if (!*ran) co_return ScriptFailure{-1, QString::fromStdString(ran->error().message())};
    if ((*ran)->timedOut) co_return ScriptFailure{-1, QStringLiteral("The script did not finish.")};
    if ((*ran)->exitStatus == 0) co_return std::nullopt;
    // Exit status 3 with " Still in place: x. " on the error output gives code 3 and "Still in
    // place: x."; status 2 with no output gives code 2 and the stock message.
    QString message = QString::fromStdString((*ran)->err).trimmed();
    if (message.isEmpty()) message = QStringLiteral("Administrator authentication failed");
    co_return ScriptFailure{(*ran)->exitStatus, message};
}

}  // namespace wardlet::app::platform
