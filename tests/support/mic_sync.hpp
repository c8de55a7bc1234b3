// The microphone against the picture in a recording: a click track for the simulated microphone, the clicks'
// onsets and the silent gaps found in a finished MP4's sound, and a screen recording driven on a manual clock
// with a microphone whose buffers the caller delivers late as it likes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "media_probe.hpp"
#include "recording/live_mic.hpp"
#include "recording/loopback_capture.hpp"
#include "recording/meeting_video.hpp"
#include "recording/screen_session.hpp"
#include "recording/side_mic.hpp"
#include "sim/manual_clock.hpp"
#include "sim/world.hpp"

namespace tw::testing {

inline constexpr uint32_t kClickRate = 48000;
inline constexpr double kClickLevel = 0.8;
inline constexpr double kHumLevel = 0.1;

// One second of sound, played in a loop: a quiet 300 Hz hum throughout (so a gap shows as silence) and, at
// its start, 10 ms of 2 kHz at 0.8 (the click).
inline std::shared_ptr<platform::sim::AudioClip> click_track_clip(uint32_t rate = kClickRate) {
    auto clip = std::make_shared<platform::sim::AudioClip>();
    clip->sample_rate = rate;
    clip->channels = 1;
    clip->samples.resize(rate);
    for (uint32_t i = 0; i < rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = kHumLevel * std::sin(2 * std::numbers::pi * 300 * t);
        if (t < 0.010) v += kClickLevel * std::sin(2 * std::numbers::pi * 2000 * t);
        clip->samples[i] = static_cast<float>(v);
    }
    return clip;
}

// The file's sound as mono floats at `rate`, and where it starts against the picture (the audio stream's
// start time less the video's, in seconds).
struct DecodedSound {
    std::vector<float> samples;
    double offset = 0.0;
};

inline DecodedSound decoded_sound(const std::filesystem::path& file, uint32_t rate = kClickRate) {
    DecodedSound d;
    const auto raw = command_output("ffmpeg -v error -i " + shell_quoted(file.string()) +
                                    " -f f32le -ac 1 -ar " + std::to_string(rate) + " - 2>/dev/null");
    d.samples.resize(raw.size() / 4);
    std::memcpy(d.samples.data(), raw.data(), d.samples.size() * 4);
    const auto probe = probe_media(file);
    auto start = [&](const char* type) {
        const auto s = media_stream(probe, type);
        return s.is_object() ? std::atof(s.value("start_time", "0").c_str()) : 0.0;
    };
    d.offset = start("audio") - start("video");
    return d;
}

// The time (seconds, on the picture's timeline) of every click: the first sample louder than half the click
// after at least half a second below that.
inline std::vector<double> click_onsets(const DecodedSound& d, uint32_t rate = kClickRate) {
    std::vector<double> onsets;
    const float threshold = static_cast<float>(kClickLevel / 2);
    int64_t last_loud = -static_cast<int64_t>(rate);
    for (size_t i = 0; i < d.samples.size(); ++i) {
        if (std::abs(d.samples[i]) < threshold) continue;
        if (static_cast<int64_t>(i) - last_loud > static_cast<int64_t>(rate / 2))
            onsets.push_back(static_cast<double>(i) / rate + d.offset);
        last_loud = static_cast<int64_t>(i);
    }
    return onsets;
}

struct Gap {
    double at = 0.0;      // seconds on the picture's timeline
    double length = 0.0;  // seconds
};

// Runs of at least 2 ms where the hum is missing (every sample below a tenth of it) between `from` and `to`
// (seconds on the picture's timeline).
inline std::vector<Gap> silent_gaps(const DecodedSound& d, double from, double to,
                                    uint32_t rate = kClickRate) {
    std::vector<Gap> gaps;
    const float quiet = static_cast<float>(kHumLevel / 10);
    const auto first = static_cast<size_t>(std::max(0.0, (from - d.offset) * rate));
    const auto last = std::min(d.samples.size(), static_cast<size_t>(std::max(0.0, (to - d.offset) * rate)));
    size_t run = 0;
    for (size_t i = first; i <= last; ++i) {
        if (i < last && std::abs(d.samples[i]) < quiet) {
            ++run;
            continue;
        }
        if (run >= rate / 500)
            gaps.push_back({static_cast<double>(i - run) / rate + d.offset, double(run) / rate});
        run = 0;
    }
    return gaps;
}

// How far each click lies from where it was due: click k of the microphone was taken `first_click` seconds
// after the first picture plus k seconds (times `1 / (1 + ppm / 10^6)` for a device clock that is off).
struct ClickErrors {
    std::vector<double> errors;  // seconds, in the order of the clicks; positive: later than due
    size_t missing = 0;          // clicks due within the sound that were not found
    double worst() const {
        double w = 0;
        for (double e : errors) w = std::max(w, std::abs(e));
        return w;
    }
    // Every error in milliseconds, for a failure's message.
    std::string text() const {
        std::string t;
        for (double e : errors) t += " " + std::to_string(std::lround(e * 10000) / 10.0).substr(0, 5) + " ms";
        return t;
    }
};

// Clicks due where `excused` says (in a stall that costs its sound) are neither measured nor missed.
inline ClickErrors click_errors(const std::vector<double>& onsets, double first_click, double until,
                                double ppm = 0.0, const std::function<bool(double due)>& excused = {}) {
    ClickErrors out;
    size_t at = 0;
    for (int k = 0;; ++k) {
        const double due = first_click + k / (1.0 + ppm / 1e6);
        if (due < 0) continue;
        if (due > until) break;
        if (excused && excused(due)) continue;
        while (at < onsets.size() && onsets[at] < due - 0.5) ++at;
        if (at < onsets.size() && std::abs(onsets[at] - due) < 0.5)
            out.errors.push_back(onsets[at] - due);
        else
            ++out.missing;
    }
    return out;
}

// A screen recording of the simulated display whose every clock is in the caller's hands: the session's
// manual clock moves 10 ms a step, a frame is delivered every 1/30 s of it (the first `video_delay` after the
// microphone's first sample), and the manual-paced microphone plays the click track in 10 ms buffers, each
// handed over when `lateness(buffer)` after it was taken (never before the buffer ahead of it).
// `silent_after` stops the microphone's buffers from then on.
struct ManualScreenRecording {
    std::function<std::chrono::milliseconds(uint64_t buffer)> lateness = [](uint64_t) {
        return std::chrono::milliseconds(0);
    };
    std::chrono::milliseconds video_delay{20};
    std::optional<std::chrono::milliseconds> silent_after;

    // Records `length` into `file`; an error text when a step did not happen.
    std::optional<std::string> run(const std::filesystem::path& file,
                                   std::chrono::milliseconds length) const {
        using namespace std::chrono_literals;
        auto world = platform::sim::parse_world(nlohmann::json::parse(R"({
            "monitors": [{"name": "D1", "width": 320, "height": 240, "primary": true}],
            "microphone": {"rate": 48000, "channels": 1, "format": "F32", "pacing": "manual"},
            "capture": {"pacing": "manual"}})"));
        if (!world) return world.error();
        (void)world->services();
        auto mic = world->audio->microphone();
        auto settings = mic->settings();
        settings.source = platform::sim::MicSource::of_clip(click_track_clip(), true);
        if (auto ok = mic->configure(settings); !ok) return ok.error();
        auto clock = std::make_shared<platform::sim::ManualClock>();
        recording::ScreenSession session;
        if (auto started = session.start(
                file, recording::DisplayTarget{},
                {world->capture, world->encoders, world->audio, world->monitors, world->windows, clock});
            !started)
            return "start: " + started.error();
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (mic->playing_streams() < 1 || clock->sleepers() < 1)
            if (std::chrono::steady_clock::now() > until)
                return "the microphone and the sender did not start";

        const auto origin = clock->now();  // the microphone's first sample is taken here
        uint64_t fed = 0, frames = 0;
        auto last_handed = origin;
        const auto buffer = 10ms;
        const auto steps = length / buffer;
        for (int64_t step = 0; step <= steps; ++step) {
            const auto now = clock->now();
            // Every buffer whose time has come, in order.
            while (!silent_after || buffer * static_cast<int64_t>(fed) < *silent_after) {
                const auto handed =
                    std::max(last_handed, origin + buffer * static_cast<int64_t>(fed + 1) + lateness(fed));
                if (handed > now) break;
                last_handed = handed;
                if (mic->feed(480) != 1) return "the microphone took no buffer";
                ++fed;
            }
            while (origin + video_delay + std::chrono::microseconds(33'333) * static_cast<int64_t>(frames) <=
                   now) {
                if (!world->capture->deliver_frames(1)) return "the capture did not deliver";
                ++frames;
                bench_wait(session);
            }
            // The sender wakes every 100 ms: it has gone back to sleep before the clock moves on.
            if (step > 0 && step % 10 == 0 && !clock->wait_for_sleepers_until(now + 100ms, 1, 60s))
                return "the audio sender did not come back";
            clock->advance(buffer);
        }
        // The stop joins the sender, which ends at its next wake-up; the capture runs on until then.
        auto stopped = std::async(std::launch::async, [&] { return session.stop(); });
        while (stopped.wait_for(1ms) != std::future_status::ready) {
            if (clock->sleepers() == 0) continue;
            clock->advance(100ms);
        }
        if (auto result = stopped.get(); !result) return "stop: " + result.error();
        return std::nullopt;
    }

  private:
    static void bench_wait(recording::ScreenSession& session) {
        for (;;) {
            {
                auto slot = session.encoder().lock();
                if (!slot || !**slot || (**slot)->stats().queued == 0) return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

// A meeting recorded with video in real time, as a system-audio recording runs it: the loopback capture
// thread (the computer playing `loopback_source`, nothing by default) and the side microphone playing the click
// track, its buffers up to `jitter_ms` late and its clock `clock_ppm` off; the meeting window captured at 30
// frames a second, into the encoder the world file's `encoder` section describes.
struct MeetingRecording {
    uint32_t jitter_ms = 40;
    double clock_ppm = 0.0;
    std::string loopback_source = R"({"silence": true})";
    std::string encoder = "{}";

    struct Made {
        std::filesystem::path video;
        double first_click = 0.0;  // seconds from the first picture to the microphone's first sample
        uint64_t frames_dropped = 0;
    };

    // Records `length` in `folder`; an error text when it did not record.
    std::variant<Made, std::string> run(const std::filesystem::path& folder,
                                        std::chrono::milliseconds length) const {
        auto world = platform::sim::parse_world(nlohmann::json::parse(R"({
            "monitors": [{"name": "D1", "width": 1280, "height": 720, "primary": true}],
            "windows": [{"title": "Zoom Meeting", "class": "ZPContentViewWndClass", "process": "Zoom.exe", "pid": 30,
                         "rect": [100, 100, 420, 340], "color": "#CC8800"}],
            "loopback": {"rate": 48000, "channels": 2, "source": )" + loopback_source + R"(},
            "encoder": )" + encoder + R"(,
            "microphone": {"rate": 48000, "channels": 1, "format": "F32"}})"));
        if (!world) return world.error();
        (void)world->services();
        auto mic = world->audio->microphone();
        auto settings = mic->settings();
        settings.source = platform::sim::MicSource::of_clip(click_track_clip(), true);
        settings.delivery.jitter_ms = jitter_ms;
        settings.delivery.clock_ppm = clock_ppm;
        if (auto ok = mic->configure(settings); !ok) return ok.error();
        recording::LoopbackVideo video{{world->capture, world->encoders, world->monitors, world->windows},
                                       folder / "meeting.mp4",
                                       std::make_shared<std::atomic<bool>>(false),
                                       std::make_shared<recording::LiveMicSlot>()};
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> level{0};
        std::string failure;
        std::thread capture([&] {
            if (auto done = recording::run_loopback_capture(*world->loopback, folder / "meeting.wav", stop,
                                                            level, &video);
                !done)
                failure = done.error();
        });
        std::thread side([&] {
            recording::run_side_mic_recording(*world->audio, folder / "meeting.mic.wav", stop,
                                              video.live_mic);
        });
        std::this_thread::sleep_for(length);
        stop = true;
        capture.join();
        side.join();
        if (!failure.empty()) return "loopback capture: " + failure;
        const auto started = mic->last_play_started();
        const auto first_frame = world->capture->first_frame_time();
        if (!video.active->load() || !started || !first_frame) return "the meeting video did not record";
        // Both on the steady clock.
        const double first = std::chrono::duration<double>(started->time_since_epoch()).count() -
                             static_cast<double>(*first_frame) / 1e7;
        return Made{video.path, first, recording::meeting_video_frames_dropped().load()};
    }
};

}  // namespace tw::testing
