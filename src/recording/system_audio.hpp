// The system-audio recorder: what the computer plays (the default output's loopback) recorded into a WAV file
// with the default microphone recorded beside it and mixed in when the recording stops. One recorder per
// process; its state sits behind one poisonable lock, and each recording runs two threads of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "base/json_write.hpp"
#include "base/poisonable.hpp"
#include "base/result.hpp"
#include "platform/audio.hpp"
#include "platform/clock.hpp"
#include "platform/loopback.hpp"
#include "recording/meeting_video.hpp"

namespace tw::recording {

inline constexpr const char* kSystemAudioInProgress = "System audio recording already in progress";
inline constexpr const char* kSystemAudioNotRecording = "Not recording";

struct SystemAudioStatus {
    bool is_recording = false;
    double duration_seconds = 0.0;
    std::optional<std::string> file_path;
    float audio_level = 0.0f;
    std::string media_type = "audio";
    // Why the recording stopped by itself (a file could not be written); cleared by the next start.
    std::optional<std::string> error;
    // With video: the frames its encoder left out because it was behind (the sound is never left out).
    uint64_t frames_dropped = 0;

    static constexpr auto json_fields() {
        return std::tuple{json::field("is_recording", &SystemAudioStatus::is_recording),
                          json::field("duration_seconds", &SystemAudioStatus::duration_seconds),
                          json::field("file_path", &SystemAudioStatus::file_path),
                          json::field("audio_level", &SystemAudioStatus::audio_level),
                          json::field("media_type", &SystemAudioStatus::media_type),
                          json::field("error", &SystemAudioStatus::error),
                          json::field("frames_dropped", &SystemAudioStatus::frames_dropped)};
    }
    bool operator==(const SystemAudioStatus&) const = default;
};

// What a recording records from, and the clock its start time and durations are read from (the steady clock
// when none is given).
struct SystemAudioDevices {
    std::shared_ptr<platform::LoopbackAudio> loopback;
    std::shared_ptr<platform::AudioHost> audio;
    std::shared_ptr<platform::Clock> clock;
    // Present when the recording asks for the meeting-window video.
    std::optional<MeetingVideoSources> video;
};

// "system_audio_20250314_093005": the prefix and the time in UTC to the second.
std::string system_audio_stem(std::chrono::system_clock::time_point utc);

struct SystemAudioState;

class SystemAudioRecorder {
public:
    SystemAudioRecorder();
    ~SystemAudioRecorder();
    SystemAudioRecorder(const SystemAudioRecorder&) = delete;
    SystemAudioRecorder& operator=(const SystemAudioRecorder&) = delete;

    // Names the recording in `folder` after `utc_now` and starts its loopback capture and side microphone
    // threads; returns the main file's path once the capture thread has made its file (at most 2 s), or
    // `start_failure_text` when it could not. A name that an earlier recording used (in this process, or by a
    // file of the recording's that exists) gets the first free suffix "_2", "_3", ...
    //
    // A write that fails while recording (either file, or the meeting video's MP4) ends the recording by
    // itself: both threads stop and finish their files with what reached them, the status answers not
    // recording with the `error` (`write_failure_text`) and the seconds the failing file holds, and the stop
    // that follows answers that text, with the files left as they are (no mix-down, the microphone's file kept
    // beside the main one).
    Result<std::string> start(const std::filesystem::path& folder,
                              std::chrono::system_clock::time_point utc_now, SystemAudioDevices devices);
    Result<SystemAudioStatus> status();
    // Ends the recording, joins both threads and finishes the main file: the microphone mixed in, or, when no
    // system audio was captured (no main file, or one without samples), the microphone recording alone moved
    // onto the main path. A mix-down that cannot write answers its `write_failure_text`; the main file stays as
    // captured and the microphone's file beside it.
    Result<SystemAudioStatus> stop();

private:
    std::unique_ptr<Poisonable<SystemAudioState>> state_;
};

// The process's recorder.
SystemAudioRecorder& system_audio_recorder();
// Its status; the same body serves the command and the tray status thread.
Result<SystemAudioStatus> get_system_audio_status();

}  // namespace tw::recording
