#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

namespace wardlet::app::model {

// One action a view asked the model for, with its arguments.
struct RecordedAction {
    QString name;
    QVariantList args;
    bool operator==(const RecordedAction&) const = default;
};

// Where a model made for view tests puts the actions the views call, instead
// of sending anything: the tests set the model's fields and read this list.
using ActionLog = QList<RecordedAction>;

}  // namespace wardlet::app::model
