#pragma once

#include <string>

#include "testing/temp_dir.hpp"

namespace wardlet::testing {

// Sends this process's standard error (the daemon's log lines) to a file
// while it lives, so a test can read what was logged so far, as often as it
// likes; restores it when destroyed.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string Text() const;
    // Lines so far that hold `needle`.
    int Count(const std::string& needle) const;

  private:
    TempDir dir_;
    int saved_ = -1;
};

}  // namespace wardlet::testing
