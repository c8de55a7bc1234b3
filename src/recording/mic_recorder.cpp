#include "recording/mic_recorder.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "recording/file_names.hpp"
#include "recording/wav.hpp"
#include "recording/write_failure.hpp"

namespace tw::recording {

namespace fs = std::filesystem;

struct RecordingControl {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;      // set by the stop, or by a write that failed
    bool set_up = false;    // set by the thread once it has created the file, or will make none
    bool finished = false;  // set by the thread once the file is complete (or was never made)
    std::optional<std::string> create_error;  // why the file could not be created

    // The first report counts.
    void report_set_up(std::optional<std::string> error) {
        {
            std::lock_guard lk(mutex);
            if (set_up) return;
            create_error = std::move(error);
            set_up = true;
        }
        changed.notify_all();
    }

    void set(bool RecordingControl::*flag) {
        {
            std::lock_guard lk(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
    // True once the flag is set; waits at most `d` for it.
    bool wait_for(bool RecordingControl::*flag, std::chrono::milliseconds d) {
        std::unique_lock lk(mutex);
        return changed.wait_for(lk, d, [this, flag] { return this->*flag; });
    }
};

namespace {

using SharedWriter = std::shared_ptr<Poisonable<std::optional<WavWriter>>>;

// What one recording's thread and its callbacks share.
struct Recording {
    MicRecorder::SharedState state;
    std::shared_ptr<RecordingControl> control;
    uint64_t number = 0;
    fs::path path;
    MicDevices devices;
};

std::string path_text(const fs::path& p) {
    return utf8_lossy(p.string());
}

int16_t to_pcm16(float s) {
    return float_to_pcm16(s);
}
int16_t to_pcm16(int16_t s) {
    return s;
}

// The data callback for either sample type: nothing while paused or after the recording ended; otherwise the
// samples into the file, then the duration and the level.
template <class T>
void on_recording_input(const Recording& r, const SharedWriter& writer, platform::Clock::time_point started,
                        std::span<const T> data) {
    {
        auto guard = r.state->lock();
        if (!guard) return log_line("", "Recording mutex poisoned");
        const RecordingState& s = **guard;
        if (s.recording != r.number || !s.is_recording || s.is_paused) return;
    }
    const float contribution = level_contribution(data);
    std::optional<std::string> failed;
    double on_disk = 0.0;
    if (auto slot = writer->lock(); slot && (**slot).has_value() && !data.empty()) {
        WavWriter& w = *(**slot);
        thread_local std::vector<int16_t> pcm;
        pcm.clear();
        for (const T sample : data) pcm.push_back(to_pcm16(sample));
        // A file at its size limit only drops samples; any other failure ends the recording.
        if (auto wrote = w.write_samples(pcm); !wrote && !is_wav_data_limit(wrote.error())) {
            failed = wrote.error();
            on_disk = w.seconds_on_disk();
        }
    }
    const auto elapsed = r.devices.clock->now() - started;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    auto guard = r.state->lock();
    if (!guard) return;
    RecordingState& s = **guard;
    if (s.recording != r.number) return;  // a later recording owns the numbers now
    if (failed) {
        if (!s.is_recording) return;  // stopped meanwhile: the stop reports what the thread finds
        s.is_recording = false;
        s.is_paused = false;
        s.error = write_failure_text(r.path, *failed);
        s.duration_seconds = on_disk;
        log_line("", "Recording error: " + *s.error);
        r.control->set(&RecordingControl::stop);
        return;
    }
    s.duration_seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
    s.audio_level = contribution + 0.7f * s.audio_level;
}

// A finish that failed: the stop answers it unless the recording already stopped with an error of its own.
void note_finish_failure(const Recording& r, const std::string& reason) {
    auto guard = r.state->lock();
    if (!guard) return;
    RecordingState& s = **guard;
    if (s.recording == r.number && !s.error) s.error = write_failure_text(r.path, reason);
}

// The microphone failing while it records, where that ends the recording: as a failed write does, with the
// duration of what reached the file.
void note_source_failure(const Recording& r, const SharedWriter& writer, const std::string& description) {
    double on_disk = 0.0;
    if (auto slot = writer->lock(); slot && (**slot).has_value()) on_disk = (**slot)->seconds_on_disk();
    auto guard = r.state->lock();
    if (!guard) return;
    RecordingState& s = **guard;
    if (s.recording != r.number || !s.is_recording) return;
    s.is_recording = false;
    s.is_paused = false;
    s.error = source_failure_text("the microphone", description);
    s.duration_seconds = on_disk;
    log_line("", "Recording error: " + *s.error);
    r.control->set(&RecordingControl::stop);
}

// True when the recording ended with an error of its own (its file, or its microphone, failed).
bool ended_with_error(const Recording& r) {
    auto guard = r.state->lock();
    return guard && (*guard)->recording == r.number && (*guard)->error.has_value();
}

Result<void> run_audio_recording(const Recording& r) {
    // Where a failed microphone fails the start, the file that the start made goes again.
    auto set_up_failed = [&r](std::string text, bool file_made) -> Result<void> {
        if (r.devices.source_failures_end) {
            if (file_made) {
                std::error_code ec;
                fs::remove(r.path, ec);
            }
            r.control->report_set_up(source_start_failure_text("the microphone", text));
        } else {
            r.control->report_set_up(std::nullopt);
        }
        return err(std::move(text));
    };
    auto device = r.devices.audio ? r.devices.audio->default_input_device() : nullptr;
    if (!device) return set_up_failed(kNoInputDevice, false);
    log_line("", "Recording from: " + device->name());
    auto config = device->default_input_config();
    if (!config) return set_up_failed(config.error(), false);
    log_line("", "Config: " + std::to_string(config->sample_rate) + "Hz, " +
                     std::to_string(config->channels) + " channels, " +
                     std::string(platform::sample_format_name(config->format)));

    auto created = WavWriter::create(r.path, WavSpec{config->channels, config->sample_rate, 16, false});
    if (!created) {
        r.control->report_set_up(start_failure_text(r.path, created.error()));
        return std::move(created).take_error();
    }
    auto writer = std::make_shared<Poisonable<std::optional<WavWriter>>>(std::in_place, std::move(*created));
    // The duration counts from when the stream plays, which is when the start answers (the first buffers, taken
    // a fragment before, may come while it is set).
    auto started = std::make_shared<std::atomic<platform::Clock::time_point>>(r.devices.clock->now());

    auto on_error = [r, writer](const std::string& description) {
        log_line("", "Recording stream error: " + description);
        if (r.devices.source_failures_end) note_source_failure(r, writer, description);
    };
    Result<std::unique_ptr<platform::InputStream>> built = err(kUnsupportedSampleFormat);
    if (config->format == platform::SampleFormat::I16) {
        built = device->build_input_stream_i16(
            *config,
            [r, writer, started](std::span<const int16_t> d) { on_recording_input(r, writer, started->load(), d); },
            on_error);
    } else if (config->format == platform::SampleFormat::F32) {
        built = device->build_input_stream_f32(
            *config,
            [r, writer, started](std::span<const float> d) { on_recording_input(r, writer, started->load(), d); },
            on_error);
    }
    if (!built) {
        if (config->format != platform::SampleFormat::I16 && config->format != platform::SampleFormat::F32)
            return r.control->report_set_up(std::nullopt), std::move(built).take_error();
        return set_up_failed(built.error(), true);
    }
    std::unique_ptr<platform::InputStream> stream = std::move(*built);
    if (auto played = stream->play(); !played) {
        stream.reset();
        return set_up_failed(played.error(), true);
    }
    started->store(r.devices.clock->now());
    // The sound flows: the start may answer.
    r.control->report_set_up(std::nullopt);
    log_line("", "Recording started...");

    while (!r.control->wait_for(&RecordingControl::stop, kRecordingPoll)) {
        if (!r.state->lock()) {
            log_line("", "Recording mutex poisoned in main loop");
            break;
        }
    }
    stream.reset();  // no callback runs after this

    std::optional<WavWriter> finishing;
    if (auto slot = writer->lock()) finishing = std::exchange(**slot, std::nullopt);
    if (finishing) {
        if (auto done = finishing->finalize(); !done) {
            note_finish_failure(r, done.error());
            if (ended_with_error(r)) remove_wav_without_samples(r.path);
            return done;
        }
    }
    // A recording that failed before anything reached its file leaves none.
    if (ended_with_error(r) && remove_wav_without_samples(r.path)) return {};
    log_line("", "Recording stopped. File saved to: " + path_text(r.path));
    return {};
}

// The body of a recording's thread. The file is complete (or was never made) when it marks itself finished.
void audio_recording_thread_entry(Recording r) {
    if (auto ran = run_audio_recording(r); !ran) log_line("", "Recording error: " + ran.error());
    r.control->report_set_up(std::nullopt);  // a failure that came before (no device) counts as set up
    r.control->set(&RecordingControl::finished);
}

// The folder's file for the stem, with "_2", "_3", ... when that name is on disk or was handed out before.
fs::path unique_recording_path(const RecordingState& s, const fs::path& folder, const std::string& stem) {
    auto taken = [&](const fs::path& p) { return s.used_paths.contains(p) || path_taken(p); };
    return first_free_wav(folder, stem, 1, taken).path;
}

RecordingStatus status_of(const RecordingState& s) {
    return {s.is_recording, s.is_paused, s.duration_seconds,
            s.file_path ? std::optional(path_text(*s.file_path)) : std::nullopt, s.audio_level, s.error};
}

}  // namespace

std::string recording_stem(std::chrono::system_clock::time_point now) {
    return time_stem("recording_", now, Clockface::Local);
}

int16_t float_to_pcm16(float sample) {
    const float v = sample * 32767.0f;
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

float level_contribution(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (const float s : samples) sum += s * s;
    return 0.3f * std::sqrt(sum / static_cast<float>(samples.size()));
}

float level_contribution(std::span<const int16_t> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (const int16_t s : samples) {
        const double v = s / 32767.0;
        sum += v * v;
    }
    return 0.3f * static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

MicRecorder::MicRecorder(SharedState state) : state_(std::move(state)) {}

MicRecorder::~MicRecorder() {
    // The current recording's thread waits for its own stop signal; older ones have theirs already.
    std::shared_ptr<RecordingControl> control;
    if (auto guard = state_->lock()) control = (*guard)->control;
    if (control) control->set(&RecordingControl::stop);
    threads_.stop();
}

Result<std::string> MicRecorder::start(const std::function<Result<fs::path>()>& data_folder,
                                       std::chrono::system_clock::time_point now, MicDevices devices) {
    std::optional<Recording> made;
    RecordingState before;
    {
        auto guard = state_->lock();
        if (!guard) return std::move(guard).take_error();
        RecordingState& s = **guard;
        if (s.is_recording) return err(kAlreadyRecording);
        auto folder = data_folder();
        if (!folder) return std::move(folder).take_error();
        if (!devices.clock) devices.clock = platform::system_clock();
        made = Recording{state_, std::make_shared<RecordingControl>(), s.recording + 1,
                         unique_recording_path(s, *folder, recording_stem(now)), std::move(devices)};
        if (auto started = threads_.spawn([r = *made](const StopSignal&) { audio_recording_thread_entry(r); });
            !started)
            return err("Could not start the recording thread: " + started.error());
        // The recording is the current one from now on, so that its first buffers, which come while the start
        // waits for its stream to play, reach the file; the wait is made without the lock, which the data
        // callbacks take.
        before = s;
        s.file_path = made->path;
        s.error.reset();
        s.duration_seconds = 0.0;
        s.is_recording = true;
        s.is_paused = false;
        s.recording = made->number;
        s.control = made->control;
        s.used_paths.insert(made->path);
    }
    const Recording& r = *made;
    std::optional<std::string> failed;
    if (r.control->wait_for(&RecordingControl::set_up, kStartWait)) {
        std::lock_guard lk(r.control->mutex);
        failed = r.control->create_error;
    } else {
        log_line("", "Recording thread's stream does not play after " + std::to_string(kStartWait.count()) +
                         " ms");
    }
    if (failed) {
        r.control->set(&RecordingControl::stop);
        // The state as it was before, but for the number, which stays this recording's: a late callback of its
        // thread finds itself old.
        if (auto guard = state_->lock(); guard && (*guard)->recording == r.number) {
            RecordingState& s = **guard;
            s.file_path = before.file_path;
            s.error = before.error;
            s.duration_seconds = before.duration_seconds;
            s.audio_level = before.audio_level;
            s.is_recording = false;
            s.is_paused = false;
            s.control = before.control;
            s.used_paths = before.used_paths;
        }
        return err(*failed);
    }
    return path_text(r.path);
}

Result<bool> MicRecorder::toggle_pause() {
    auto guard = state_->lock();
    if (!guard) return std::move(guard).take_error();
    RecordingState& s = **guard;
    if (!s.is_recording) return err(kNotRecording);
    s.is_paused = !s.is_paused;
    return s.is_paused;
}

Result<RecordingStatus> MicRecorder::stop() {
    std::shared_ptr<RecordingControl> control;
    std::optional<std::string> failed;
    {
        auto guard = state_->lock();
        if (!guard) return std::move(guard).take_error();
        RecordingState& s = **guard;
        if (!s.is_recording && !s.error) return err(kNotRecording);
        if (!s.is_recording) {
            // It ended by itself: the answer waits until the thread has finished what reached the file.
            control = s.control;
            failed = s.error;
        }
        s.is_recording = false;
        s.is_paused = false;
        control = s.control;
    }
    if (failed) {
        if (control && !control->wait_for(&RecordingControl::finished, kStopWait))
            log_line("", "Recording thread has not finished its file after " +
                             std::to_string(kStopWait.count()) + " ms");
        return err(*failed);
    }
    if (control) {
        control->set(&RecordingControl::stop);
        if (!control->wait_for(&RecordingControl::finished, kStopWait))
            log_line("", "Recording thread has not finished its file after " +
                             std::to_string(kStopWait.count()) + " ms");
    }
    auto guard = state_->lock();
    if (!guard) return std::move(guard).take_error();
    RecordingState& s = **guard;
    if (s.error) return err(*s.error);
    // No file (no microphone, say): nothing was recorded, however long the recording ran.
    if (s.file_path && !path_taken(*s.file_path)) s.duration_seconds = 0.0;
    RecordingStatus status = status_of(s);
    status.audio_level = 0.0f;
    return status;
}

Result<RecordingStatus> MicRecorder::status() {
    auto guard = state_->lock();
    if (!guard) return std::move(guard).take_error();
    return status_of(**guard);
}

}  // namespace tw::recording
