#pragma once

#include <qcoro/qcorotask.h>

namespace wardlet::app::model {

class AppModel;

// The app's work once its model is built: the first detection of the
// daemon on this machine, awaited, then the poll loop for the life of the app.
QCoro::Task<> startUp(AppModel& model);

}  // namespace wardlet::app::model
