/*
 * Keeps at most one alarm, whose presence is the armed state; ringing, stopping and a new model
 * clear it before they signal.
 */
#include "views/load_deadline.hpp"

namespace wardlet::app::views {

void LoadDeadline::setModel(model::AppModel* model) {
    if (model == model_) return;
    stop();
    model_ = model;
    emit modelChanged();
}

void LoadDeadline::start() {
    if (!model_) return;
    const bool was = armed();
    alarm_ = model_->clock().after(kPageLoadLimit);
    connect(alarm_.get(), &platform::Alarm::rang, this, [this] {
        // Deleted after this slot returns: the alarm is still ringing.
        alarm_.release()->deleteLater();
        emit armedChanged();
        emit passed();
    });
    // Arming again replaces the alarm silently, since armed stays true.
    if (!was) emit armedChanged();
}

void LoadDeadline::stop() {
    if (!alarm_) return;
    alarm_.reset();
    emit armedChanged();
}

}  // namespace wardlet::app::views
