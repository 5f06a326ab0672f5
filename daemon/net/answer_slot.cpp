/*
 * Carries one answer from a handler's thread to the connection's loop, with all state under one
 * mutex. Deliver stores it and calls the wake-up, Take moves it out, and Abandon shuts the slot,
 * after which an answer is dropped. Streams are ended and stops requested only after the mutex is
 * released.
 */
#include "net/answer_slot.hpp"

namespace wardlet::net {

void AnswerSlot::Deliver(Answer answer) {
    {
        std::lock_guard lock(mu_);
        if (!delivered_ && !abandoned_) {
            // Stays true after Take has emptied answer_, so a second answer is still refused.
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
    // Catches an answer or a call of Gone that came while no wake-up was set.
    if (wake_ && (answer_ || watched_)) wake_();
}

std::optional<Answer> AnswerSlot::Take() {
    std::lock_guard lock(mu_);
    std::optional<Answer> out;
    out.swap(answer_);
    return out;
}

void AnswerSlot::Abandon() {
    std::optional<Answer> left;
    std::stop_source stop{std::nostopstate};
    boost::asio::any_io_executor connection;
    {
        std::lock_guard lock(mu_);
        abandoned_ = true;
        lostUnanswered_ = !delivered_;
        if (lostUnanswered_) stop = gone_;
        wake_ = nullptr;
        left.swap(answer_);
        // Swapped into a local, so the executor is destroyed after the unlock.
        connection.swap(connection_);
    }
    // Outside the lock: the stop's callbacks may answer through this slot.
    if (stop.stop_possible()) stop.request_stop();
    if (left && left->stream) left->stream->End();
}

std::stop_token AnswerSlot::Gone() {
    std::stop_source stop{std::nostopstate};
    std::stop_token token;
    {
        std::lock_guard lock(mu_);
        // The first caller creates the stop state; later callers share it.
        if (!gone_.stop_possible()) {
            gone_ = std::stop_source();
            if (lostUnanswered_) stop = gone_;  // asked only after the connection went
        }
        if (!watched_ && !abandoned_) {
            watched_ = true;
            if (wake_) wake_();
        }
        token = gone_.get_token();
    }
    // Outside the lock, as in Abandon.
    if (stop.stop_possible()) stop.request_stop();
    return token;
}

boost::asio::any_io_executor AnswerSlot::Connection() {
    std::lock_guard lock(mu_);
    return connection_;
}

bool AnswerSlot::Watched() {
    std::lock_guard lock(mu_);
    return watched_;
}

}  // namespace wardlet::net
