// The microphone recorder: the default input device recorded into a WAV file, with pause and resume. Its
// state is one record behind one poisonable lock; each recording runs one thread of the recorder's, which opens the
// device, creates the file, runs the input stream and finishes the file when its recording is stopped.
//
// Each recording has its own stop signal: a stop wakes that recording's thread at once, and a start that
// comes before an old thread has ended never keeps that thread running. The stop waits (at most kStopWait)
// until the thread has finished the file, so the file is complete when the stop answers.
//
// A start answers once the thread's stream plays (at most kStartWait), so that what is said right after the
// answer is in the file: a file that cannot be created or written fails the start. A write that fails while
// recording (a full disk, a folder gone read-only) stops the recording by itself: the file is finished with
// what reached it (and goes when that is nothing), the status says `error` (`write_failure_text`) with the
// duration of the audio on disk, and the stop that follows answers that text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>

#include "base/json_write.hpp"
#include "base/poisonable.hpp"
#include "base/result.hpp"
#include "base/thread_group.hpp"
#include "platform/audio.hpp"
#include "platform/clock.hpp"

namespace tw::recording {

inline constexpr const char* kAlreadyRecording = "Already recording";
inline constexpr const char* kNotRecording = "Not recording";
inline constexpr const char* kNoInputDevice = "No input device available";
inline constexpr const char* kUnsupportedSampleFormat = "Unsupported sample format";
// How often a recording thread looks at the state, and how long a stop waits for the file to be finished.
inline constexpr std::chrono::milliseconds kRecordingPoll{100};
inline constexpr std::chrono::milliseconds kStopWait{2000};
// How long a start waits for the recording's stream to play.
inline constexpr std::chrono::milliseconds kStartWait{5000};

struct RecordingStatus {
    bool is_recording = false;
    bool is_paused = false;
    double duration_seconds = 0.0;
    std::optional<std::string> file_path;
    float audio_level = 0.0f;
    // Why the last recording stopped by itself (its file could not be written); cleared by the next start.
    std::optional<std::string> error;

    static constexpr auto json_fields() {
        return std::tuple{json::field("is_recording", &RecordingStatus::is_recording),
                          json::field("is_paused", &RecordingStatus::is_paused),
                          json::field("duration_seconds", &RecordingStatus::duration_seconds),
                          json::field("file_path", &RecordingStatus::file_path),
                          json::field("audio_level", &RecordingStatus::audio_level),
                          json::field("error", &RecordingStatus::error)};
    }
    bool operator==(const RecordingStatus&) const = default;
};

// One recording's stop signal and the thread's report that the file is finished.
struct RecordingControl;

struct RecordingState {
    std::optional<std::filesystem::path> file_path;
    double duration_seconds = 0.0;
    float audio_level = 0.0f;
    bool is_recording = false;
    bool is_paused = false;
    std::optional<std::string> error;
    // The number of the current (or last) recording: callbacks of an older one leave the state alone.
    uint64_t recording = 0;
    std::shared_ptr<RecordingControl> control;
    // Paths handed out in this process, so that a second start within one second gets a name of its own.
    std::set<std::filesystem::path> used_paths;
};

// What a recording records from, and the clock its duration is measured on.
struct MicDevices {
    std::shared_ptr<platform::AudioHost> audio;
    std::shared_ptr<platform::Clock> clock = platform::system_clock();
    // A microphone that cannot be opened fails the start (`source_start_failure_text`), and one that fails
    // while recording ends the recording as a failed write does (`source_failure_text`), where the desktop
    // asks for it (`Services::sound_failures_end_recordings`); otherwise both are only logged.
    bool source_failures_end = false;
};

// "recording_20250314_093005": the prefix and the local time to the second.
std::string recording_stem(std::chrono::system_clock::time_point now);

// The data callbacks' sample conversion and level, shared with tests.
int16_t float_to_pcm16(float sample);
// 0.3 x the RMS of the buffer (0 for an empty one), in 32-bit floats; 16-bit samples are scaled by 1/32767.
float level_contribution(std::span<const float> samples);
float level_contribution(std::span<const int16_t> samples);

class MicRecorder {
  public:
    using SharedState = std::shared_ptr<Poisonable<RecordingState>>;
    explicit MicRecorder(SharedState state = std::make_shared<Poisonable<RecordingState>>());
    // A recording that still runs is ended, and every recording thread joined (its file finished).
    ~MicRecorder();
    MicRecorder(const MicRecorder&) = delete;
    MicRecorder& operator=(const MicRecorder&) = delete;

    // Under the state lock: refuses a second recording, resolves and creates the data folder with
    // `data_folder`, names the file after `now` (local time; "_2", "_3", ... when that name is taken on disk
    // or was handed out before) and starts the recording's thread. Returns the file's path once the thread's
    // stream plays, or `start_failure_text` when it could not create the file.
    Result<std::string> start(const std::function<Result<std::filesystem::path>()>& data_folder,
                              std::chrono::system_clock::time_point now, MicDevices devices);
    // The new paused state.
    Result<bool> toggle_pause();
    // Ends the recording, waits until its thread has finished the file (at most kStopWait) and returns the
    // final status: not recording, not paused, the duration and path from the state (no duration for a file
    // that does not exist), level 0. A recording whose file could not be written answers its `error`.
    Result<RecordingStatus> stop();
    Result<RecordingStatus> status();

  private:
    SharedState state_;
    // The recordings' threads: the current one, and older ones still finishing their files.
    ThreadGroup threads_{"microphone recording threads"};
};

}  // namespace tw::recording
