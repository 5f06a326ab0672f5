#pragma once

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "model/app_model.hpp"

namespace wardlet::app::model {

// Until pred holds, on the real event loop (loopback peers answer there), at
// most 5 s.
template <class Pred>
bool settle(Pred pred) {
    return QTest::qWaitFor(pred, 5000);
}

// The settings of an app whose loopback connections use this machine's
// token file, "local-token" in dir.
inline void useLocalTokenFile(QSettings& settings, const QTemporaryDir& dir) {
    settings.setValue(kDataDirectoryKey, dir.path());
    std::ofstream(dir.filePath("api-token").toStdString()) << "local-token\n";
}

}  // namespace wardlet::app::model
