// What the threads of one recording tell its recorder: that the file is made (or why it could not be), and
// the first write that failed while recording, which ends the recording: its threads stop as they would for a
// stop and finish their files with what reached them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace tw::recording {

class RecordingSignals {
  public:
    // The thread has made its file (no error), will make none, or could not make it (the start's answer).
    void report_ready(std::optional<std::string> create_error = std::nullopt) {
        {
            std::lock_guard lk(mutex_);
            if (ready_) return;
            ready_ = true;
            create_error_ = std::move(create_error);
        }
        changed_.notify_all();
    }
    // Waits at most `timeout` for the report; none when it did not come, else the error it carried (if any).
    std::optional<std::optional<std::string>> wait_ready(std::chrono::milliseconds timeout) {
        std::unique_lock lk(mutex_);
        if (!changed_.wait_for(lk, timeout, [this] { return ready_; })) return std::nullopt;
        return create_error_;
    }

    // The first failure counts: its text and how many seconds of audio the failing file holds.
    void fail(std::string text, double seconds_recorded) {
        std::lock_guard lk(mutex_);
        if (failure_) return;
        failure_ = std::move(text);
        seconds_ = seconds_recorded;
    }
    bool failed() const {
        std::lock_guard lk(mutex_);
        return failure_.has_value();
    }
    std::optional<std::string> failure() const {
        std::lock_guard lk(mutex_);
        return failure_;
    }
    double seconds_recorded() const {
        std::lock_guard lk(mutex_);
        return seconds_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::optional<std::string> create_error_;
    std::optional<std::string> failure_;
    double seconds_ = 0.0;
};

}  // namespace tw::recording
