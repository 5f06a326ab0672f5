#pragma once

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/clock.hpp"

namespace wardlet::app::platform {

// Virtual time: alarms ring only when advance() passes their time, in the
// order they are due. Its wall clock starts at the epoch unless told
// otherwise and moves with advance().
class FakeClock final : public Clock {
  public:
    std::unique_ptr<Alarm> after(std::chrono::milliseconds delay) override {
        auto alarm = std::make_unique<Alarm>();
        pending_.push_back({now_ + delay, alarm.get()});
        ++made_;
        return alarm;
    }

    QDateTime now() const override { return start_.addMSecs(now_.count()); }
    // The wall-clock time now() gives at this moment.
    void setNow(const QDateTime& wall) { start_ = wall.toUTC().addMSecs(-now_.count()); }

    void advance(std::chrono::milliseconds by) {
        const auto until = now_ + by;
        for (;;) {
            std::erase_if(pending_, [](const Pending& p) { return p.alarm.isNull(); });
            auto next =
                std::min_element(pending_.begin(), pending_.end(),
                                 [](const Pending& a, const Pending& b) { return a.due < b.due; });
            if (next == pending_.end() || next->due > until) break;
            now_ = next->due;
            QPointer<Alarm> alarm = next->alarm;
            pending_.erase(next);
            if (alarm) emit alarm->rang();
        }
        now_ = until;
    }

    // Alarms set and neither rung nor cancelled.
    std::size_t pendingCount() const {
        return std::count_if(pending_.begin(), pending_.end(),
                             [](const Pending& p) { return !p.alarm.isNull(); });
    }

    // Alarms set so far, rung, cancelled or not.
    std::size_t madeCount() const { return made_; }

  private:
    struct Pending {
        std::chrono::milliseconds due;
        QPointer<Alarm> alarm;
    };
    std::chrono::milliseconds now_{0};
    QDateTime start_ = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    std::vector<Pending> pending_;
    std::size_t made_ = 0;
};

}  // namespace wardlet::app::platform
