#pragma once

#include <QJsonObject>
#include <QList>
#include <QSize>
#include <QString>

#include "base/result.hpp"

namespace wardlet::app::views::pictures {

// One state to draw: the fixture's fields as the file gives them.
struct PictureState {
    QString name;
    QJsonObject fields;
};

// What one pictures/*.json asks for: a root view of the views module, the
// main window's section (empty: none), the window sizes and the states.
struct PicturePlan {
    QString file;  // the json's base name, which the pictures' names begin with
    QString root;
    QString section;
    QList<QSize> sizes;
    QList<PictureState> states;
};

// Reads and checks one plan; an error names the file and what is wrong.
// knownRoots are the QML files a root may name.
Result<PicturePlan> readPicturePlan(const QString& path, const QStringList& knownRoots);

}  // namespace wardlet::app::views::pictures
