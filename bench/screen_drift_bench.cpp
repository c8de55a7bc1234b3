// Audio against video at the end of a long screen recording: the capture session records the simulated display
// (manual frame pacing, 30 frames a second of frame time) with the simulated microphone, and the audio sender
// runs on a manual clock that moves 100 ms for every three frames, so ten simulated minutes take only as long
// as encoding them. The finished file's audio and video durations are read with ffprobe; the goal is a drift of
// at most one frame (33 ms).
//
// Usage: tw_screen_drift_bench [MINUTES=10] [--keep FOLDER]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "encoder_wait.hpp"
#include "recording/screen_session.hpp"
#include "sim/manual_clock.hpp"
#include "sim/world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string output_of(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The duration of the file's first stream of that type, in seconds: the end of its last packet (a packet
// without a duration, as the video's are here, lasts `default_packet` seconds).
double stream_seconds(const fs::path& file, const char* type, double default_packet) {
    const auto out = output_of(std::string("ffprobe -v error -select_streams ") + type +
                               ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file.string() +
                               "' 2>/dev/null");
    double end = 0.0;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t eol = out.find('\n', pos);
        if (eol == std::string::npos) eol = out.size();
        const std::string line = out.substr(pos, eol - pos);
        const size_t comma = line.find(',');
        if (comma != std::string::npos) {
            try {
                const double pts = std::stod(line.substr(0, comma));
                const std::string d = line.substr(comma + 1);
                end = std::max(end, pts + (d.rfind("N/A", 0) == 0 ? default_packet : std::stod(d)));
            } catch (...) {
            }
        }
        pos = eol + 1;
    }
    return end;
}

}  // namespace

int main(int argc, char** argv) {
    const auto [minutes, keep] = tw::bench::recording_args(argc, argv);
    auto world = tw::platform::sim::parse_world(nlohmann::json::parse(R"({
        "monitors": [{"name": "D1", "width": 320, "height": 240, "primary": true}],
        "microphone": {"rate": 48000, "channels": 1, "format": "F32", "source": {"tone_hz": 440, "amplitude": 0.3}},
        "capture": {"pacing": "manual"}})"));
    if (!world) {
        std::fprintf(stderr, "%s\n", world.error().c_str());
        return 2;
    }
    (void)world->services();
    auto clock = std::make_shared<tw::platform::sim::ManualClock>();
    const fs::path folder = keep ? *keep : fs::temp_directory_path() / "tw-screen-drift";
    fs::create_directories(folder);
    const fs::path file = folder / "drift.mp4";

    tw::recording::ScreenSession session;
    auto started = session.start(file, tw::recording::DisplayTarget{},
                                 {world->capture, world->encoders, world->audio, world->monitors, world->windows, clock});
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return 2;
    }
    // Every step: the sender asleep on its period, three frames of video, then 100 ms of clock for the audio.
    const auto steps = static_cast<long>(minutes * 600);
    const auto wall = std::chrono::steady_clock::now();
    for (long s = 0; s < steps; ++s) {
        if (!clock->wait_for_sleepers_until(clock->now() + 100ms, 1, 60s)) {
            std::fprintf(stderr, "the audio sender did not come back at step %ld\n", s);
            return 2;
        }
        if (!world->capture->deliver_frames(3)) {
            std::fprintf(stderr, "the capture did not deliver at step %ld\n", s);
            return 2;
        }
        tw::bench::wait_until_encoded(session.encoder());
        clock->advance(100ms);
    }
    // The stop joins the sender, which ends at its next wake-up; the capture runs on until then, as it would.
    auto stopped = std::async(std::launch::async, [&] { return session.stop(); });
    while (stopped.wait_for(1ms) != std::future_status::ready) {
        if (clock->sleepers() == 0) continue;
        (void)world->capture->deliver_frames(3);
        clock->advance(100ms);
    }
    auto result = stopped.get();
    if (!result) {
        std::fprintf(stderr, "stop: %s\n", result.error().c_str());
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double video = stream_seconds(file, "v", 1.0 / 30), audio = stream_seconds(file, "a", 0.0);
    const double drift_ms = std::abs(audio - video) * 1000.0;
    std::printf("recorded %.1f simulated minutes in %.1f s: video %.3f s, audio %.3f s, drift %.1f ms (goal <= 33.3 ms): %s\n",
                minutes, seconds, video, audio, drift_ms, drift_ms <= 1000.0 / 30 ? "met" : "MISSED");
    if (!keep) fs::remove_all(folder);
    return drift_ms <= 1000.0 / 30 ? 0 : 1;
}
