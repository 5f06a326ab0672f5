#include "net/answer_slot.hpp"

namespace wardlet::net {

void AnswerSlot::Deliver(Answer answer) {
    {
        std::lock_guard lock(mu_);
        if (!delivered_ && !abandoned_) {
            delivered_ = true;
            answer_ = std::move(answer);
            if (wake_) wake_();
            return;
        }
    }
    if (answer.stream) answer.stream->End();
}

void AnswerSlot::SetWake(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
}

std::optional<Answer> AnswerSlot::Take() {
    std::lock_guard lock(mu_);
    std::optional<Answer> out;
    out.swap(answer_);
    return out;
}

void AnswerSlot::Abandon() {
    std::optional<Answer> left;
    bool unanswered = false;
    {
        std::lock_guard lock(mu_);
        abandoned_ = true;
        unanswered = !delivered_;
        wake_ = nullptr;
        left.swap(answer_);
    }
    // Outside the lock: the stop's callbacks may answer through this slot.
    if (unanswered) gone_.request_stop();
    if (left && left->stream) left->stream->End();
}

std::stop_token AnswerSlot::Gone() {
    std::lock_guard lock(mu_);
    if (!watched_ && !abandoned_) {
        watched_ = true;
        if (wake_) wake_();
    }
    return gone_.get_token();
}

bool AnswerSlot::Watched() {
    std::lock_guard lock(mu_);
    return watched_;
}

}  // namespace wardlet::net
