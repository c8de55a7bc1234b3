// What the threads of one recording tell its recorder: that each of them runs (its sound flows, or it will
// make nothing, or why it could not start: the start's answer), the first failure while recording (a write
// that failed, or a sound source that failed where the recording ends with it), which ends the recording: its
// threads stop as they would for a stop and finish their files with what reached them; and when the first
// frame of each file was taken, so that the stop can line the two up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace tw::recording {

// What ended a recording by itself: its file could not be written (what is on disk stays as it is), or its
// sound source failed (the files are finished as a stop finishes them).
enum class FailureCause { Write, Source };

class RecordingSignals {
  public:
    // `parties`: how many threads report that they run before the start answers. `source_failures_end`: a
    // sound source that cannot be opened fails the start, and one that fails later ends the recording (else
    // both are only logged and the recording goes on without that sound).
    explicit RecordingSignals(int parties = 1, bool source_failures_end = false)
        : waiting_(parties), source_failures_end_(source_failures_end) {}

    bool source_failures_end() const { return source_failures_end_; }

    // One thread runs (no error), will record nothing, or could not start (the start's answer); the first
    // error counts, and the others' reports are still awaited.
    void report_ready(std::optional<std::string> start_error = std::nullopt) {
        {
            std::lock_guard lk(mutex_);
            if (waiting_ == 0) return;
            --waiting_;
            if (start_error && !start_error_) start_error_ = std::move(start_error);
        }
        changed_.notify_all();
    }
    // Waits at most `timeout` for every thread's report, or for the first start error; none when they did not
    // come, else the error (if any).
    std::optional<std::optional<std::string>> wait_ready(std::chrono::milliseconds timeout) {
        std::unique_lock lk(mutex_);
        if (!changed_.wait_for(lk, timeout, [this] { return waiting_ == 0 || start_error_; })) return std::nullopt;
        return start_error_;
    }

    // For a thread that has not reported yet: waits at most `timeout` until every other thread has (or one
    // could not start), so that its own sound begins with theirs.
    void wait_for_others(std::chrono::milliseconds timeout) {
        std::unique_lock lk(mutex_);
        changed_.wait_for(lk, timeout, [this] { return waiting_ <= 1 || start_error_; });
    }

    // The first failure counts: its text, why, and how many seconds of audio the failing file holds.
    void fail(std::string text, double seconds_recorded, FailureCause cause = FailureCause::Write) {
        std::lock_guard lk(mutex_);
        if (failure_) return;
        failure_ = std::move(text);
        seconds_ = seconds_recorded;
        cause_ = cause;
    }
    bool failed() const {
        std::lock_guard lk(mutex_);
        return failure_.has_value();
    }
    std::optional<std::string> failure() const {
        std::lock_guard lk(mutex_);
        return failure_;
    }
    FailureCause failure_cause() const {
        std::lock_guard lk(mutex_);
        return cause_;
    }
    double seconds_recorded() const {
        std::lock_guard lk(mutex_);
        return seconds_;
    }

    // When the first frame of the main file (the system audio) and of the microphone's file was taken, on the
    // steady clock, where the devices tell.
    using time_point = std::chrono::steady_clock::time_point;
    void note_main_start(std::optional<time_point> t) {
        std::lock_guard lk(mutex_);
        main_start_ = t;
    }
    void note_mic_start(std::optional<time_point> t) {
        std::lock_guard lk(mutex_);
        mic_start_ = t;
    }
    // How long before the main file's first frame the microphone's was taken; 0 unless both are known.
    double mic_lead_seconds() const {
        std::lock_guard lk(mutex_);
        if (!main_start_ || !mic_start_) return 0.0;
        return std::chrono::duration<double>(*main_start_ - *mic_start_).count();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_;
    const bool source_failures_end_;
    std::optional<std::string> start_error_;
    std::optional<std::string> failure_;
    double seconds_ = 0.0;
    FailureCause cause_ = FailureCause::Write;
    std::optional<time_point> main_start_, mic_start_;
};

}  // namespace tw::recording
