#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>

namespace wardlet::app::design::testing {

// A file of the hand-typed test data beside the design sources.
inline QString testdata(const QString& name) {
    return qEnvironmentVariable("WARDLET_SOURCE_DIR") + QStringLiteral("/app/design/testdata/") + name;
}

inline QString readText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(f.readAll());
}

}  // namespace wardlet::app::design::testing
