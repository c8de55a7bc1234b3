#include "recording/screen_recorder.hpp"

#include <system_error>
#include <variant>

#include "base/text.hpp"
#include "recording/file_names.hpp"
#include "recording/screen_lists.hpp"

namespace tw::recording {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

double seconds_since(const std::optional<platform::Clock::time_point>& start, platform::Clock& clock) {
    if (!start) return 0.0;
    return std::chrono::duration<double>(clock.now() - *start).count();
}

void call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

std::string screen_recording_stem(std::chrono::system_clock::time_point utc) {
    return time_stem("screen_recording_", utc, Clockface::Utc);
}

Result<CaptureTarget> choose_target(const ScreenRecordingRequest& request, platform::Monitors& monitors) {
    const std::string& mode = request.mode;
    if (mode.empty() || mode == "fullscreen") return CaptureTarget{DisplayTarget{}};
    if (mode == "window") {
        if (!request.window_id) return err(kWindowModeNeedsId);
        return CaptureTarget{WindowTarget{*request.window_id}};
    }
    if (mode == "region") {
        if (!request.rect) return err(kRegionModeNeedsRect);
        const RegionRect& r = *request.rect;
        if (r.width <= 0 || r.height <= 0)
            return err("Invalid region rect: width=" + std::to_string(r.width) + " height=" + std::to_string(r.height));
        auto displays = monitors.enumerate();
        if (!displays) return err("Failed to enumerate monitors: " + displays.error());
        auto region = resolve_region_target(*displays, primary_display(*displays), r);
        if (!region) return std::move(region).take_error();
        return CaptureTarget{std::move(*region)};
    }
    return err("Unknown screen recording mode: " + mode);
}

ScreenRecorder::ScreenRecorder(std::shared_ptr<ScreenCaptureSession> session, std::shared_ptr<platform::Clock> clock)
    : session_(std::move(session)),
      clock_(clock ? std::move(clock) : platform::system_clock()),
      state_(std::make_unique<Poisonable<ScreenRecordingState>>()) {}

ScreenRecorder::~ScreenRecorder() = default;

Result<std::string> ScreenRecorder::start(std::chrono::system_clock::time_point utc_now,
                                          const ScreenRecordingRequest& request, const ScreenRecorderHost& host) {
    auto guard = state_->lock();
    if (!guard) return std::move(guard).take_error();
    ScreenRecordingState& st = **guard;
    if (st.is_recording) {
        if (!session_->write_failure()) return err(kScreenAlreadyRecording);
        // The last recording stopped by itself: what ran is joined before the next one starts.
        (void)session_->stop();
        st.is_recording = false;
        st.started_at.reset();
    }
    st.error.reset();

    auto folder = host.data_folder();
    if (!folder) return std::move(folder).take_error();
    const fs::path path =
        first_free_path(*folder, screen_recording_stem(utc_now), ".mp4", 1, [&](const fs::path& p) {
            return st.used_paths.count(p) > 0 || path_taken(p);
        }).path;

    auto target = choose_target(request, *host.devices.monitors);
    if (!target) return std::move(target).take_error();

    call(host.hide_main);
    clock_->sleep_for(kHideWait);
    if (auto started = session_->start(path, *target, host.devices); !started) {
        call(host.show_main);
        return std::move(started).take_error();
    }
    st.used_paths.insert(path);
    st.is_recording = true;
    st.file_path = path;
    st.started_at = clock_->now();
    return path_text(path);
}

Result<ScreenRecordingStatus> ScreenRecorder::stop(const ScreenRecorderHost& host) {
    auto guard = state_->lock();
    if (!guard) return std::move(guard).take_error();
    ScreenRecordingState& st = **guard;
    if (!st.is_recording) return err(st.error ? *st.error : std::string(kScreenNotRecording));
    const double duration = seconds_since(st.started_at, *clock_);
    auto stopped = session_->stop();
    st.is_recording = false;
    st.started_at.reset();
    if (auto failed = session_->write_failure()) {
        st.error = failed;
        call(host.show_and_focus_main);
        return err(*failed);
    }
    if (!stopped) {
        st.file_path.reset();
        call(host.show_and_focus_main);
        return std::move(stopped).take_error();
    }
    std::error_code ec;
    // The file exists when its metadata can be read.
    const bool exists = st.file_path && fs::exists(fs::status(*st.file_path, ec));
    call(host.show_and_focus_main);
    if (!exists) return err(kNoFileCreated);
    return ScreenRecordingStatus{false, duration, path_text(*st.file_path), std::nullopt, session_->frames_dropped()};
}

Result<ScreenRecordingStatus> ScreenRecorder::status() {
    return state_->with([&](ScreenRecordingState& st) {
        ScreenRecordingStatus status{st.is_recording, seconds_since(st.started_at, *clock_),
                                     st.file_path ? std::optional(path_text(*st.file_path)) : std::nullopt,
                                     st.error, session_->frames_dropped()};
        // A recording that stopped by itself no longer records, whether or not its stop has come yet.
        if (st.is_recording)
            if (auto failed = session_->write_failure()) {
                status.is_recording = false;
                status.error = std::move(failed);
            }
        return status;
    });
}

ScreenRecorder& screen_recorder() {
    // Never destroyed: the tray's detached thread may still read it while the process ends.
    static ScreenRecorder* recorder = new ScreenRecorder(std::make_shared<ScreenSession>(), platform::system_clock());
    return *recorder;
}

Result<ScreenRecordingStatus> get_screen_recording_status() { return screen_recorder().status(); }

}  // namespace tw::recording
