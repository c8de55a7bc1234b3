// The video of a system-audio recording with video, through the loopback capture thread as a recording runs it:
// the simulated meeting window (640 x 480 at 30 frames a second) and a played 440 Hz tone into the MP4.
//
// 1. Drift: the finished MP4's audio duration against the end of its last video frame (read with ffprobe);
//    the goal is at most one frame (33 ms). The loopback thread polls its device every 10 ms of the steady clock
//    and the simulated device plays in real time, so this part runs in real time.
// 2. CPU, the whole process's on every side: a recording with video and one without (the audio-only run writes
//    the main WAV file), each on a desktop of its own, and the encoder alone: a new encoder of the same settings
//    fed the same frames (the simulated capture on manual pacing, rendered on this thread) and the same audio in
//    100 ms buffers as fast as it takes them. The goal: what the video adds to the recording (with less
//    without) is at most the encoder alone's cost plus 10 %: the capture, the frame handler, the mix and the
//    encoder's threads in a real-time recording cost no more than the same work done in one go.
//
// Usage: tw_meeting_video_bench [MINUTES=10] [--keep FOLDER]   (MINUTES for each of the three runs)
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "busy_load.hpp"
#include "encoder_wait.hpp"
#include "recording/live_mic.hpp"
#include "recording/loopback_capture.hpp"
#include "recording/meeting_video.hpp"
#include "sim/world.hpp"
#include "media_probe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kFrame = 1.0 / 30;

std::optional<tw::platform::sim::World> meeting_world(const char* pacing) {
    auto world = tw::platform::sim::parse_world(nlohmann::json::parse(std::string(R"({
        "monitors": [{"name": "D1", "width": 1280, "height": 720, "primary": true}],
        "windows": [{"title": "Zoom Meeting", "class": "ZPContentViewWndClass", "process": "Zoom.exe", "pid": 30,
                     "rect": [100, 100, 740, 580], "color": "#CC8800"}],
        "loopback": {"rate": 48000, "channels": 2, "source": {"tone_hz": 440, "amplitude": 0.3}},
        "capture": {"pacing": ")") + pacing + R"("}})"));
    if (!world) {
        std::fprintf(stderr, "%s\n", world.error().c_str());
        return std::nullopt;
    }
    (void)world->services();
    return std::move(*world);
}

tw::recording::MeetingVideoSources sources_of(const tw::platform::sim::World& w) {
    return {w.capture, w.encoders, w.monitors, w.windows};
}

double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct LoopbackRun {
    double process_cpu = 0;  // the process's CPU seconds while the recording ran, set-up and finish included
    bool ok = false;
};

// One recording of `minutes` on the loopback capture thread, with the video when `video` is given.
LoopbackRun run_recording(tw::platform::sim::World& world, const fs::path& wav, double minutes,
                          const tw::recording::LoopbackVideo* video) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> level{0};
    LoopbackRun run;
    const double before = process_cpu();
    std::thread thread([&] {
        auto done = tw::recording::run_loopback_capture(*world.loopback, wav, stop, level, video);
        run.ok = bool(done);
        if (!done) std::fprintf(stderr, "loopback capture: %s\n", done.error().c_str());
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(minutes * 60));
    stop = true;
    thread.join();
    run.process_cpu = process_cpu() - before;
    return run;
}

// The encoder alone: frames of the same window on manual pacing and 100 ms of the tone per three frames.
// Returns the process's CPU seconds for it, or a negative value when it could not start.
double encoder_alone(const fs::path& mp4, double minutes) {
    auto world = meeting_world("manual");
    if (!world) return -1;
    auto capture = tw::recording::start_meeting_video_capture(sources_of(*world).devices(), mp4, 48000);
    if (!capture) {
        std::fprintf(stderr, "encoder alone: %s\n", capture.error().c_str());
        return -1;
    }
    std::vector<int16_t> tone(4800 * 2);
    for (size_t i = 0; i < 4800; ++i)
        tone[2 * i] = tone[2 * i + 1] =
            static_cast<int16_t>(std::lround(0.3 * 32767 * std::sin(2 * std::numbers::pi * 440 * double(i) / 48000)));
    const double before = process_cpu();
    const auto steps = static_cast<long>(minutes * 600);
    for (long s = 0; s < steps; ++s) {
        if (!world->capture->deliver_frames(3)) {
            std::fprintf(stderr, "the capture did not deliver at step %ld\n", s);
            break;
        }
        (void)tw::recording::send_meeting_audio(tone);
        tw::bench::wait_until_encoded(tw::recording::meeting_video_encoder());
    }
    std::atomic<bool> active{true};
    (void)tw::recording::end_meeting_video(*capture, active);
    return process_cpu() - before;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [minutes, keep] = tw::bench::recording_args(argc, argv);
    const fs::path folder = keep ? *keep : fs::temp_directory_path() / "tw-meeting-video-bench";
    fs::create_directories(folder);

    std::printf("%.1f minutes each; load average before: %s\n", minutes, tw::bench::loadavg().c_str());
    // 1. With video: the drift, and the process's CPU. Each recording has a desktop of its own, gone before the
    // next one is measured.
    LoopbackRun with;
    {
        auto world = meeting_world("realtime");
        if (!world) return 2;
        tw::recording::LoopbackVideo video{sources_of(*world), folder / "meeting.mp4",
                                           std::make_shared<std::atomic<bool>>(false),
                                           std::make_shared<tw::recording::LiveMicSlot>()};
        with = run_recording(*world, folder / "meeting.wav", minutes, &video);
        if (!with.ok || !video.active->load() || !fs::exists(video.path)) {
            std::fprintf(stderr, "the recording with video did not give its MP4\n");
            return 2;
        }
        const auto probe = tw::testing::probe_media(video.path);
        const auto audio_stream = tw::testing::media_stream(probe, "audio");
        const double audio =
            audio_stream.is_object() ? std::atof(audio_stream.value("duration", "0").c_str()) : 0.0;
        const auto times = tw::testing::video_frame_times(video.path);
        double last = 0;
        for (double t : times) last = std::max(last, t);
        const double video_end = times.empty() ? 0.0 : last + kFrame;
        const double drift_ms = std::abs(audio - video_end) * 1000.0;
        std::printf("drift after %.1f minutes: %zu frames, video %.3f s, audio %.3f s, drift %.1f ms (goal at most "
                    "33.3 ms): %s\n",
                    minutes, times.size(), video_end, audio, drift_ms, drift_ms <= 1000.0 * kFrame ? "met" : "MISSED");
        std::fflush(stdout);
    }

    // 2. Without video, then the encoder alone.
    LoopbackRun without;
    {
        auto plain = meeting_world("realtime");
        if (!plain) return 2;
        without = run_recording(*plain, folder / "audio-only.wav", minutes, nullptr);
    }
    const double alone = encoder_alone(folder / "alone.mp4", minutes);
    if (!without.ok || alone < 0) return 2;
    const double per_with = with.process_cpu / minutes, per_without = without.process_cpu / minutes,
                 per_alone = alone / minutes, added = per_with - per_without, allowed = per_alone * 1.1;
    std::printf("process CPU per recorded minute: with video %.3f s, without %.3f s, added by the video %.3f s\n",
                per_with, per_without, added);
    std::printf("encoder alone (process CPU, frames made and encoded in one go) per recorded minute: %.3f s; added by "
                "the video %.3f s (goal at most %.3f s, the encoder alone's cost + 10 %%): %s\n",
                per_alone, added, allowed, added <= allowed ? "met" : "MISSED");
    std::printf("load average after: %s\n", tw::bench::loadavg().c_str());
    if (!keep) fs::remove_all(folder);
    return 0;
}
