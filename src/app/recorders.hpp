// The application's three recorders (microphone, screen, system audio), made with the application and held
// as its managed state: the commands and the tray status thread reach them there. They are no process-wide
// singletons: the application's owner stops every recording that still runs when the application ends (a
// quit, a log-out), as a stop does, before anything else goes away.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "recording/mic_recorder.hpp"
#include "recording/recovery.hpp"
#include "recording/screen_recorder.hpp"
#include "recording/system_audio.hpp"

namespace tw::app {

struct Recorders {
    Recorders();

    recording::MicRecorder microphone;
    recording::ScreenRecorder screen;
    recording::SystemAudioRecorder system_audio;

    // Stops every recording that runs as its stop does, in a fixed order (the screen recording, whose file
    // takes longest to finish, first; then the microphone; then the system audio, mixed down), with one log
    // line for each. Nothing runs afterwards.
    void stop_all();
};

// The recordings that the repair at this start finished (a crash, a kill or a power cut had left them
// unfinished), for the interface to list so that they can be uploaded.
class RecoveredRecordings {
  public:
    void set(std::vector<recording::RecoveredRecording> found) {
        std::lock_guard lk(mutex_);
        list_ = std::move(found);
        done_ = true;
    }
    std::vector<recording::RecoveredRecording> list() const {
        std::lock_guard lk(mutex_);
        return list_;
    }
    // The repair has run.
    bool done() const {
        std::lock_guard lk(mutex_);
        return done_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<recording::RecoveredRecording> list_;
    bool done_ = false;
};

}  // namespace tw::app
