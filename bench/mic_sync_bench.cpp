// The microphone against the picture over a long recording: the simulated microphone plays a click track (a
// quiet hum with a 10 ms click at the start of every second) and each click's onset in the finished MP4's
// sound is compared with the video time it was due at. Goals: every click within one video frame (33 ms) of
// its time, and no gap in the hum while the microphone delivers with a device's usual jitter.
//
// 1. Screen recording, faster than real time: the capture session's clock is a manual one that moves 10 ms a
//    step, the display is captured on manual pacing (a frame every 1/30 s of that clock) and the microphone
//    is fed by hand, every buffer 10 to 40 ms late; once a minute the microphone stalls for 400 ms (longer
//    than the sender's delay), which may cost that stall's sound but must not move the clicks after it.
// 2. Meeting video, in real time: the loopback capture thread and the side microphone as a system-audio
//    recording with video runs them, the meeting window captured at 30 frames a second, the microphone's
//    buffers up to 40 ms late (the world's microphone delivery jitter) and its clock 50 ppm slow.
//
// Usage: tw_mic_sync_bench [MINUTES=10] [--meeting-minutes M (default MINUTES)] [--keep FOLDER]
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "mic_sync.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw::testing::ClickErrors;
using tw::testing::Gap;

constexpr double kFrame = 1.0 / 30;

struct Report {
    bool errors_met = false;
    bool gaps_met = false;
};

// Prints the onset error minute by minute and the gaps; `excused` tells which gaps come from a stall.
Report report(const char* what, const ClickErrors& clicks, const std::vector<Gap>& gaps,
              const std::function<bool(const Gap&)>& excused) {
    std::printf("%s: %zu clicks found, %zu missing (a click due in a stall is not counted)\n", what,
                clicks.errors.size(), clicks.missing);
    for (size_t minute = 0; minute * 60 < clicks.errors.size(); ++minute) {
        double worst = 0, sum = 0;
        size_t n = 0;
        for (size_t i = minute * 60; i < std::min(clicks.errors.size(), (minute + 1) * 60); ++i, ++n) {
            sum += clicks.errors[i];
            if (std::abs(clicks.errors[i]) > std::abs(worst)) worst = clicks.errors[i];
        }
        std::printf("  minute %2zu: onset error mean %+6.1f ms, worst %+6.1f ms\n", minute + 1,
                    1000 * sum / double(n), 1000 * worst);
    }
    size_t on_time = 0, stalled = 0;
    double longest = 0;
    for (const Gap& g : gaps) {
        if (excused(g)) {
            ++stalled;
        } else {
            ++on_time;
            longest = std::max(longest, g.length);
            if (on_time <= 5) std::printf("  gap at %.3f s: %.1f ms\n", g.at, g.length * 1000);
        }
    }
    Report r;
    r.errors_met = clicks.missing == 0 && !clicks.errors.empty() && clicks.worst() <= kFrame;
    r.gaps_met = on_time == 0;
    std::printf("  worst onset error %.1f ms (goal <= 33.3 ms): %s\n", clicks.worst() * 1000,
                r.errors_met ? "met" : "MISSED");
    std::printf(
        "  gaps while the microphone delivered in time: %zu, longest %.1f ms (goal: none): %s; in stalls: "
        "%zu\n",
        on_time, longest * 1000, r.gaps_met ? "met" : "MISSED", stalled);
    std::fflush(stdout);
    return r;
}

Report screen_recording(const fs::path& folder, double minutes) {
    const fs::path file = folder / "screen.mp4";
    tw::testing::ManualScreenRecording run;
    // 10 to 40 ms late; from 30 s into every minute, 400 ms of buffers come at once at its end.
    run.lateness = [](uint64_t b) {
        const uint64_t in_minute = b % 6000;
        if (in_minute >= 3000 && in_minute < 3040)
            return std::chrono::milliseconds(10 * (3040 - int64_t(in_minute)));
        return std::chrono::milliseconds(10 + static_cast<int64_t>(b * 7919 % 31));
    };
    const auto wall = std::chrono::steady_clock::now();
    const auto length = std::chrono::milliseconds(static_cast<int64_t>(minutes * 60'000));
    if (auto failed = run.run(file, length)) {
        std::fprintf(stderr, "screen recording: %s\n", failed->c_str());
        return {};
    }
    std::printf("screen recording: %.1f simulated minutes in %.1f s (manual clock, faster than real time)\n",
                minutes, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
    const auto sound = tw::testing::decoded_sound(file);
    const double end = minutes * 60 - 0.5;
    const double first = -std::chrono::duration<double>(run.video_delay).count();
    // The stalls: from 30 s into every minute of the microphone's time, 400 ms.
    auto in_stall = [&](double at) {
        const double in_minute = std::fmod(at - first, 60.0);
        return in_minute > 29.9 && in_minute < 30.6;
    };
    return report("screen recording",
                  tw::testing::click_errors(tw::testing::click_onsets(sound), first, end, 0.0, in_stall),
                  tw::testing::silent_gaps(sound, 0.3, end), [&](const Gap& g) { return in_stall(g.at); });
}

Report meeting_video(const fs::path& folder, double minutes) {
    tw::testing::MeetingRecording run;
    run.jitter_ms = 40;
    run.clock_ppm = -50;
    auto made = run.run(folder, std::chrono::milliseconds(static_cast<int64_t>(minutes * 60'000)));
    if (auto* failed = std::get_if<std::string>(&made)) {
        std::fprintf(stderr, "meeting video: %s\n", failed->c_str());
        return {};
    }
    const auto& m = std::get<tw::testing::MeetingRecording::Made>(made);
    std::printf("meeting video: %.1f minutes in real time\n", minutes);
    const auto sound = tw::testing::decoded_sound(m.video);
    const double end = minutes * 60 - 0.5;
    return report(
        "meeting video", tw::testing::click_errors(tw::testing::click_onsets(sound), m.first_click, end, -50),
        tw::testing::silent_gaps(sound, m.first_click + 0.3, end), [](const Gap&) { return false; });
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10, meeting_minutes = -1;
    std::optional<fs::path> keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "--meeting-minutes" && i + 1 < argc)
            meeting_minutes = std::atof(argv[++i]);
        else
            minutes = std::atof(argv[i]);
    }
    if (meeting_minutes < 0) meeting_minutes = minutes;
    const fs::path folder = keep ? *keep : fs::temp_directory_path() / "tw-mic-sync-bench";
    fs::create_directories(folder);
    const Report screen = screen_recording(folder, minutes);
    const Report meeting = meeting_minutes > 0 ? meeting_video(folder, meeting_minutes) : Report{true, true};
    if (!keep) fs::remove_all(folder);
    return screen.errors_met && screen.gaps_met && meeting.errors_met && meeting.gaps_met ? 0 : 1;
}
