// The screen recorder's commands: start, stop and status of a recording of the primary display, one window or
// a region of a display into an MP4 file. The state is one record behind one poisonable lock, held by a start
// through its 400 ms wait and the capture session's start, and by a stop through the session's stop; the
// session itself (capture, encoder, audio threads) is the `ScreenCaptureSession` handed in.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "base/json_write.hpp"
#include "base/poisonable.hpp"
#include "base/result.hpp"
#include "platform/clock.hpp"
#include "platform/monitors.hpp"
#include "recording/screen_geometry.hpp"
#include "recording/screen_session.hpp"
#include "recording/types.hpp"

namespace tw::recording {

inline constexpr const char* kScreenAlreadyRecording = "Already recording";
inline constexpr const char* kScreenNotRecording = "Not recording";
inline constexpr const char* kWindowModeNeedsId = "Window mode requires a `window_id` parameter from the JS picker";
inline constexpr const char* kRegionModeNeedsRect = "Region mode requires a `rect` parameter from the JS overlay";
inline constexpr const char* kNoFileCreated = "Recording was cancelled or no file was created";
// How long the start waits, with the main window hidden, before the capture begins.
inline constexpr std::chrono::milliseconds kHideWait{400};

struct ScreenRecordingStatus {
    bool is_recording = false;
    double duration_seconds = 0.0;
    std::optional<std::string> file_path;
    // Set when the recording stopped by itself because its file could not be written (`write_failure_text`);
    // cleared by the next start.
    std::optional<std::string> error;
    // The video frames the encoder left out because it was behind (the sound is never left out), in the
    // running or last recording.
    uint64_t frames_dropped = 0;

    static constexpr auto json_fields() {
        return std::tuple{json::field("is_recording", &ScreenRecordingStatus::is_recording),
                          json::field("duration_seconds", &ScreenRecordingStatus::duration_seconds),
                          json::field("file_path", &ScreenRecordingStatus::file_path),
                          json::field("error", &ScreenRecordingStatus::error),
                          json::field("frames_dropped", &ScreenRecordingStatus::frames_dropped)};
    }
    bool operator==(const ScreenRecordingStatus&) const = default;
};

// What a start asks for, as the command surface decoded it.
struct ScreenRecordingRequest {
    std::string mode;
    std::optional<RegionRect> rect;
    std::optional<int64_t> window_id;
};

// The data folder (resolved and created on each start), the main window's operations (their failures are
// ignored), and the devices (whose displays a region is mapped on).
struct ScreenRecorderHost {
    std::function<Result<std::filesystem::path>()> data_folder;
    std::function<void()> hide_main;
    std::function<void()> show_main;
    std::function<void()> show_and_focus_main;
    ScreenDevices devices;
};

struct ScreenRecordingState {
    std::optional<std::filesystem::path> file_path;
    std::optional<platform::Clock::time_point> started_at;
    bool is_recording = false;
    // The write failure that stopped the last recording, until the next start.
    std::optional<std::string> error;
    // Paths handed out in this process, so that two starts within one second never write one file.
    std::set<std::filesystem::path> used_paths;
};

// "screen_recording_20250314_093005": the prefix and the time in UTC to the second.
std::string screen_recording_stem(std::chrono::system_clock::time_point utc);

// The target a request names: "" or "fullscreen" the primary display, "window" the window, "region" the
// region mapped onto the display under its centre; the texts of the refusals otherwise.
Result<CaptureTarget> choose_target(const ScreenRecordingRequest& request, platform::Monitors& monitors);

class ScreenRecorder {
public:
    // `clock` measures the durations and the wait before a start.
    ScreenRecorder(std::shared_ptr<ScreenCaptureSession> session, std::shared_ptr<platform::Clock> clock);
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // Names the file in the data folder after `utc_now` ("_2", "_3", ... when the name is taken), chooses the
    // target, hides "main", waits, and starts the session; the file's path. A recording that stopped by
    // itself (its file could not be written) is ended first.
    Result<std::string> start(std::chrono::system_clock::time_point utc_now, const ScreenRecordingRequest& request,
                              const ScreenRecorderHost& host);
    // The finished recording; the write-failure text instead when the recording stopped by itself because its
    // file could not be written (what was written is kept), so that the pages do not upload it.
    Result<ScreenRecordingStatus> stop(const ScreenRecorderHost& host);
    Result<ScreenRecordingStatus> status();

    ScreenCaptureSession& session() { return *session_; }

private:
    std::shared_ptr<ScreenCaptureSession> session_;
    std::shared_ptr<platform::Clock> clock_;
    std::unique_ptr<Poisonable<ScreenRecordingState>> state_;
};

// The process's recorder, on the process's capture session and the steady clock.
ScreenRecorder& screen_recorder();
// Its status; the same body serves the command and the tray status thread.
Result<ScreenRecordingStatus> get_screen_recording_status();

}  // namespace tw::recording
