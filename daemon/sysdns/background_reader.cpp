/*
 * Runs the job on one thread that sleeps until Kick sets a flag.
 */
#include "sysdns/background_reader.hpp"

namespace wardlet::sysdns {

BackgroundReader::BackgroundReader(std::function<void()> job)
    : job_(std::move(job)), thread_([this](std::stop_token stop) {
          for (;;) {
              {
                  std::unique_lock lock(mu_);
                  if (!cv_.wait(lock, stop, [this] { return pending_; })) return;
                  // Cleared before the job runs and outside its duration, so a kick arriving
                  // meanwhile sets it again and brings another run.
                  pending_ = false;
              }
              job_();
          }
      }) {}

BackgroundReader::~BackgroundReader() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void BackgroundReader::Kick() {
    {
        std::lock_guard lock(mu_);
        pending_ = true;
    }
    cv_.notify_one();
}

}  // namespace wardlet::sysdns
