#include "recording/system_audio.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "recording/file_names.hpp"
#include "recording/loopback_capture.hpp"
#include "recording/meeting_video.hpp"
#include "recording/mixdown.hpp"
#include "recording/recording_signals.hpp"
#include "recording/side_mic.hpp"
#include "recording/system_audio_log.hpp"
#include "recording/wav.hpp"
#include "recording/write_failure.hpp"

namespace tw::recording {

namespace fs = std::filesystem;

namespace {

// A thread with the outcome of its body; an exception that left the body is kept for the join.
template <class T>
struct Worker {
    std::thread thread;
    std::future<T> result;
};

template <class F>
auto spawn_worker(F fn) -> Worker<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    std::packaged_task<T()> task(std::move(fn));
    Worker<T> w;
    w.result = task.get_future();
    w.thread = std::thread(std::move(task));
    return w;
}

// What a recording answers on a desktop without loopback capture.
constexpr const char* kNoLoopback = "this desktop cannot capture what the computer plays";

}  // namespace

struct SystemAudioState {
    bool is_recording = false;
    std::optional<fs::path> output_path;
    std::optional<fs::path> mic_path;
    std::optional<fs::path> video_path;  // when video was asked for
    // Set by the recording's loopback thread while its MP4 holds the recording; per recording, so that a start
    // during an earlier stop leaves that stop's outcome alone.
    std::shared_ptr<std::atomic<bool>> video_active = std::make_shared<std::atomic<bool>>(false);
    std::optional<platform::Clock::time_point> started_at;
    std::shared_ptr<platform::Clock> clock = platform::system_clock();
    // Made anew by each start and shared with that recording's threads only, so that a recording started
    // while an earlier stop still joins or mixes shares nothing with it.
    std::shared_ptr<std::atomic<uint64_t>> level = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::optional<Worker<Result<void>>> capture_thread;
    std::optional<Worker<void>> mic_thread;
    // The running recording's reports; the last recording's failure once it was stopped.
    std::shared_ptr<RecordingSignals> signals = std::make_shared<RecordingSignals>();
    std::optional<std::string> error;
    // The name of the last start and its suffix number (1: none).
    std::string last_stem;
    unsigned last_suffix = 1;
};

namespace {

std::string path_text(const fs::path& p) {
    return utf8_lossy(p.string());
}

double seconds_between(platform::Clock::time_point from, platform::Clock::time_point to) {
    auto d = to - from;
    if (d.count() < 0) return 0.0;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

float level_value(uint64_t level) {
    return static_cast<float>(level) / 1000.0f;
}

// The first main path for the stem whose files are all free and that this process has not handed out.
fs::path unique_main_path(SystemAudioState& s, const fs::path& folder, const std::string& stem) {
    const unsigned first = stem == s.last_stem ? s.last_suffix + 1 : 1;
    auto found = first_free_wav(folder, stem, first, [](const fs::path& main) {
        return path_taken(main) || path_taken(with_extension(main, "mic.wav")) ||
               path_taken(with_extension(main, "mixed.wav")) || path_taken(with_extension(main, "mp4"));
    });
    s.last_stem = stem;
    s.last_suffix = found.number;
    return found.path;
}

void join_capture(Worker<Result<void>>& w) {
    w.thread.join();
    try {
        if (auto r = w.result.get(); !r) log_system_audio("capture thread error: " + r.error());
    } catch (...) {
        log_system_audio("capture thread panicked");
    }
}

void join_mic(Worker<void>& w) {
    w.thread.join();
    try {
        w.result.get();
    } catch (...) {
    }
}

// True when the main file holds system audio: it exists and is not a WAV file without samples.
bool holds_system_audio(const fs::path& main) {
    if (!path_taken(main)) return false;
    auto reader = WavReader::open(main);
    return !reader || reader->total_samples() > 0;
}

// The microphone recording becomes the result when no system audio was captured; one without samples goes.
void keep_mic_alone(const fs::path& main, const fs::path& mic) {
    std::error_code ec;
    auto reader = WavReader::open(mic);
    if (reader && reader->total_samples() == 0) {
        fs::remove(mic, ec);
        return;
    }
    fs::rename(mic, main, ec);
    if (ec)
        log_system_audio("keeping the microphone recording failed: " + os_error_text(ec));
    else
        log_system_audio("no system audio captured — the recording is the microphone alone");
}

// True for the mix-down's texts of a file it could not write (the reading ones are the others).
bool mix_write_failed(const std::string& e) {
    for (const char* prefix : {"create mixed wav: ", "write mixed sample: ", "finalize mixed wav: ", "replace wav: "})
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

Result<void> finish_with_microphone(const fs::path& main, const fs::path& mic, double mic_lead) {
    const auto started = std::chrono::steady_clock::now();
    if (path_taken(mic)) {
        if (!holds_system_audio(main)) {
            keep_mic_alone(main, mic);
        } else if (auto mixed = mix_mic_into_loopback(main, mic, mic_lead); !mixed) {
            std::error_code ec;
            if (mix_write_failed(mixed.error())) {
                log_system_audio("mic mix failed: " + mixed.error() + " — keeping both files");
                fs::remove(with_extension(main, "mixed.wav"), ec);
                return err(write_failure_text(with_extension(main, "mixed.wav"), mixed.error()));
            }
            log_system_audio("mic mix failed: " + mixed.error() + " — keeping loopback-only");
            fs::remove(mic, ec);
            return {};
        }
    }
    char line[64];
    std::snprintf(line, sizeof line, "mic mix done in %.1fs",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    log_system_audio(line);
    return {};
}

std::string system_audio_stem(std::chrono::system_clock::time_point utc) {
    return time_stem("system_audio_", utc, Clockface::Utc);
}

SystemAudioRecorder::SystemAudioRecorder() : state_(std::make_unique<Poisonable<SystemAudioState>>()) {}

SystemAudioRecorder::~SystemAudioRecorder() {
    // A recording still running ends with its recorder; its files are finalised by its threads.
    auto guard = state_->lock();
    if (!guard) return;
    SystemAudioState& s = **guard;
    s.stop_flag->store(true);
    if (s.capture_thread) s.capture_thread->thread.join();
    if (s.mic_thread) s.mic_thread->thread.join();
}

Result<std::string> SystemAudioRecorder::start(const fs::path& folder,
                                               std::chrono::system_clock::time_point utc_now,
                                               SystemAudioDevices devices) {
    // A recording that ended by itself is finished first, as its stop would.
    bool ended_by_itself = false;
    if (auto guard = state_->lock()) ended_by_itself = (*guard)->is_recording && (*guard)->signals->failed();
    if (ended_by_itself) (void)stop();

    std::optional<Worker<Result<void>>> orphan;
    std::optional<Worker<void>> orphan_mic;
    std::string failure;
    std::optional<fs::path> orphan_mic_file;
    {
        auto guard = state_->lock();
        if (!guard) return std::move(guard).take_error();
        SystemAudioState& s = **guard;
        if (s.is_recording) return err(kSystemAudioInProgress);

        const fs::path main = unique_main_path(s, folder, system_audio_stem(utc_now));
        const fs::path mic = with_extension(main, "mic.wav");
        auto level = std::make_shared<std::atomic<uint64_t>>(0);
        auto stop_flag = std::make_shared<std::atomic<bool>>(false);
        auto video_active = std::make_shared<std::atomic<bool>>(false);
        auto clock = devices.clock ? devices.clock : platform::system_clock();
        // Both threads tell when their sound flows.
        auto signals = std::make_shared<RecordingSignals>(2, devices.source_failures_end);
        std::optional<Worker<Result<void>>> capture;
        std::optional<Worker<void>> mic_thread;
        try {
            std::optional<LoopbackVideo> video;
            if (devices.video)
                video = LoopbackVideo{*devices.video, with_extension(main, "mp4"), video_active,
                                      std::make_shared<LiveMicSlot>()};
            std::shared_ptr<LiveMicSlot> live = video ? video->live_mic : nullptr;
            capture = spawn_worker([loopback = devices.loopback, main, stop_flag, level, video, signals]() -> Result<void> {
                if (!loopback) {
                    std::string text = kNoLoopback;
                    signals->report_ready(signals->source_failures_end()
                                              ? std::optional(source_start_failure_text("the system audio", text))
                                              : std::nullopt);
                    return err(std::move(text));
                }
                return run_loopback_capture(*loopback, main, *stop_flag, *level, video ? &*video : nullptr,
                                            signals.get());
            });
            mic_thread = spawn_worker([audio = devices.audio, mic, stop_flag, live, signals] {
                if (!audio) return log_system_audio("no input device — recording system audio only");
                run_side_mic_recording(*audio, mic, *stop_flag, live, signals);
            });
        } catch (const std::system_error& e) {
            // The capture thread that did start ends at once; the recording does not begin.
            stop_flag->store(true);
            orphan = std::move(capture);
            failure = std::string("Couldn't start the system audio recording threads: ") + e.what();
        }
        // A file that cannot be made fails the start: nothing records.
        if (failure.empty()) {
            const auto ready = signals->wait_ready(kReadyWait);
            if (!ready)
                log_system_audio("the recording's sound is not flowing after " +
                                 std::to_string(kReadyWait.count() / 1000) + " s");
            if (ready && *ready) {
                stop_flag->store(true);
                orphan = std::move(capture);
                orphan_mic = std::move(mic_thread);
                orphan_mic_file = mic;
                failure = **ready;
            }
        }
        if (failure.empty()) {
            s.is_recording = true;
            s.output_path = main;
            s.clock = clock;
            s.started_at = clock->now();
            s.level = std::move(level);
            s.stop_flag = std::move(stop_flag);
            s.capture_thread = std::move(capture);
            s.mic_thread = std::move(mic_thread);
            s.mic_path = mic;
            s.video_path = devices.video ? std::optional<fs::path>(with_extension(main, "mp4")) : std::nullopt;
            s.video_active = std::move(video_active);
            s.signals = std::move(signals);
            s.error.reset();
            return path_text(main);
        }
    }
    if (orphan) orphan->thread.join();
    if (orphan_mic) orphan_mic->thread.join();
    std::error_code ec;
    if (orphan_mic_file) fs::remove(*orphan_mic_file, ec);
    return err(failure);
}

Result<SystemAudioStatus> SystemAudioRecorder::status() {
    return state_->with([](SystemAudioState& s) {
        SystemAudioStatus st;
        const auto failure = s.is_recording ? s.signals->failure() : std::nullopt;
        st.is_recording = s.is_recording && !failure;
        st.duration_seconds = s.started_at ? seconds_between(*s.started_at, s.clock->now()) : 0.0;
        if (failure) st.duration_seconds = s.signals->seconds_recorded();
        st.error = failure ? failure : s.error;
        st.audio_level = level_value(s.level->load());
        st.file_path = s.output_path ? std::optional<std::string>(path_text(*s.output_path)) : std::nullopt;
        if (s.video_path && s.video_active->load()) {
            st.media_type = "video";
            st.file_path = path_text(*s.video_path);
            st.frames_dropped = meeting_video_frames_dropped().load();
        }
        return st;
    });
}

Result<SystemAudioStatus> SystemAudioRecorder::stop() {
    std::optional<Worker<Result<void>>> capture;
    std::optional<Worker<void>> mic_thread;
    std::optional<fs::path> mic, main, video;
    std::shared_ptr<std::atomic<bool>> video_active;
    std::optional<platform::Clock::time_point> started_at;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<RecordingSignals> signals;
    uint64_t level = 0;
    {
        auto guard = state_->lock();
        if (!guard) return std::move(guard).take_error();
        SystemAudioState& s = **guard;
        if (!s.is_recording) return err(s.error ? *s.error : kSystemAudioNotRecording);
        signals = s.signals;
        s.stop_flag->store(true);
        capture = std::exchange(s.capture_thread, std::nullopt);
        mic_thread = std::exchange(s.mic_thread, std::nullopt);
        mic = std::exchange(s.mic_path, std::nullopt);
        started_at = s.started_at;
        main = s.output_path;
        level = s.level->load();
        s.is_recording = false;
        s.started_at.reset();
        clock = s.clock;
        video = std::exchange(s.video_path, std::nullopt);
        video_active = s.video_active;
    }
    // Without the lock: a status during the joins and the mix answers at once.
    if (capture) join_capture(*capture);
    if (mic_thread) join_mic(*mic_thread);
    // A recording whose file could not be written keeps its files as its threads left them, without the ones
    // that hold no sound; one whose source failed is finished as a stop finishes it.
    std::optional<std::string> failed = signals->failure();
    SystemAudioStatus st;
    std::error_code ec;
    if (failed) log_system_audio("recording ended by itself: " + *failed);
    if (failed && signals->failure_cause() == FailureCause::Write) {
        for (const auto& file : {main, mic})
            if (file) remove_wav_without_samples(*file);
    } else if (video && video_active->load() && fs::exists(*video, ec)) {
        // The MP4 holds the recording with the microphone mixed in: the side file goes.
        if (mic) fs::remove(*mic, ec);
        st.file_path = path_text(*video);
        st.media_type = "video";
        st.frames_dropped = meeting_video_frames_dropped().load();
    } else {
        if (main && mic)
            if (auto finished = finish_with_microphone(*main, *mic, signals->mic_lead_seconds());
                !finished && !failed)
                failed = finished.error();
        st.file_path = main ? std::optional<std::string>(path_text(*main)) : std::nullopt;
    }
    if (failed) {
        // Unless a later recording has begun meanwhile.
        if (auto guard = state_->lock(); guard && (*guard)->signals == signals) (*guard)->error = failed;
        return err(*failed);
    }
    st.duration_seconds = started_at ? seconds_between(*started_at, clock->now()) : 0.0;
    st.audio_level = level_value(level);
    return st;
}

}  // namespace tw::recording
