/*
 * Chains two model coroutines, so polling starts only after detection finishes.
 */
#include "model/start_up.hpp"

#include "model/app_model.hpp"

namespace wardlet::app::model {

QCoro::Task<> startUp(AppModel& model) {
    co_await model.detectLocal();
    co_await model.pollForever();
}

}  // namespace wardlet::app::model
