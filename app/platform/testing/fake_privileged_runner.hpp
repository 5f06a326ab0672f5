#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QStringList>
#include <functional>

#include "platform/privileged_runner.hpp"

namespace wardlet::app::platform {

// Records each script as it stood in its file (and whether the digest it was
// given matches) and answers with the next of `answers`, success once they
// are used up; onRun sees each script as it runs.
class FakePrivilegedRunner final : public PrivilegedRunner {
  public:
    QCoro::Task<std::optional<ScriptFailure>> run(QString scriptFile,
                                                  QByteArray sha256Hex) override {
        QFile f(scriptFile);
        const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        scripts << QString::fromUtf8(text);
        files << scriptFile;
        modes << QFile::permissions(scriptFile);
        digestsMatched << (QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex() ==
                           sha256Hex);
        if (onRun) onRun(scripts.last());
        if (answers.isEmpty()) co_return std::nullopt;
        co_return answers.takeFirst();
    }

    QList<std::optional<ScriptFailure>> answers;
    std::function<void(const QString&)> onRun;
    QStringList scripts;
    QStringList files;
    QList<QFile::Permissions> modes;
    QList<bool> digestsMatched;
};

}  // namespace wardlet::app::platform
