// What a recording loses when its program is killed (SIGKILL, as a crash or a power cut ends it): the
// scenario driver records a screen recording, a meeting video, a microphone recording and a system-audio
// recording on the simulated desktop in real time, and is killed a few seconds in, while the bench keeps the
// machine busy (--busy N processes spinning, by default one for every CPU it may run on), so that the
// encoder runs late as on a busy computer. For each kill it compares the time recorded (from the start's
// answer to the kill) with what the file left holds: the video's last frame, or the audio the WAV header
// announces (what plays before any repair) and the whole frames on disk (what the repair at the next start
// keeps). Prints the median and the largest loss of the runs against the goal (at most 1 s), the repair's
// cost, and for the videos the frames the encoder dropped (its status just before the kill).
//
// Usage: build/bench/tw_recording_loss_bench [RUNS=5] [--busy N] [--size WxH (1920x1080)] [--keep FOLDER]
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "busy_load.hpp"
#include "capture/ffmpeg_encoder.hpp"
#include "recording/wav_repair.hpp"
#include "support/driver_process.hpp"
#include "support/media_probe.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The desktop, its display of `width` x `height`.
std::string world(uint32_t width, uint32_t height) {
    return R"({
  "monitors": [{"name": "\\\\.\\DISPLAY1", "width": )" +
           std::to_string(width) + R"(, "height": )" + std::to_string(height) + R"(, "primary": true}],
  "windows": [{"title": "Zoom Meeting", "class": "ZPContentViewWndClass", "process": "Zoom.exe", "pid": 30,
               "rect": [0, 0, 1280, 720]}],
  "loopback": {"source": {"tone_hz": 440, "amplitude": 0.3}},
  "microphone": {"format": "I16", "rate": 48000, "channels": 1, "source": {"tone_hz": 300, "amplitude": 0.2}}})";
}

struct Kind {
    const char* name;
    const char* start;
    json args;
    const char* extension;
};

json cmd(const std::string& name, json args) {
    return {{"cmd", name}, {"args", std::move(args)}};
}

// Seconds of audio in a WAV file: what its header announces, and the whole frames on disk.
std::pair<double, double> wav_seconds(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    unsigned char h[44] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    auto le = [&](int at) {
        return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 |
               uint32_t(h[at + 3]) << 24;
    };
    const double byte_rate = le(28);
    std::error_code ec;
    const double on_disk = double(fs::file_size(p, ec)) - 44;
    const uint32_t block = uint32_t(h[32]) | uint32_t(h[33]) << 8;
    return {byte_rate ? le(40) / byte_rate : 0,
            byte_rate && block ? std::floor(on_disk / block) * block / byte_rate : 0};
}

// The video's span: from its first frame to the end of its last.
double video_seconds(const fs::path& p) {
    auto t = tw::testing::video_frame_times(p);
    if (t.empty()) return 0;
    return *std::max_element(t.begin(), t.end()) - *std::min_element(t.begin(), t.end()) + 1.0 / 30;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    uint32_t width = 1920, height = 1080;
    std::optional<fs::path> keep;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int busy = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else if (std::string(argv[i]) == "--busy" && i + 1 < argc)
            busy = std::max(0, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--size" && i + 1 < argc)
            std::sscanf(argv[++i], "%ux%u", &width, &height);
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    const fs::path dir =
        keep ? *keep : fs::temp_directory_path() / ("tw-loss-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::vector<Kind> kinds = {
        {"screen recording", "start_screen_recording", {{"mode", "fullscreen"}}, ".mp4"},
        {"meeting video", "start_system_audio_recording", {{"wantVideo", true}}, ".mp4"},
        {"microphone WAV", "start_audio_recording", json::object(), ".wav"},
        {"system-audio WAV", "start_system_audio_recording", json::object(), ".wav"},
    };
    std::mt19937 random(42);
    std::uniform_real_distribution<double> length(4.0, 8.0);
    tw::platform::FfmpegEncoderFactory encoders;
    bool met = true;
    std::printf("%d runs each at %ux%u with %d busy processes; load average before: %s\n", runs, width, height, busy,
                tw::bench::loadavg().c_str());
    tw::bench::BusyLoad load(busy);
    std::printf("%-18s %14s %14s %14s %12s %16s\n", "", "lost (median)", "lost (max)", "after repair", "repair s",
                "frames dropped");
    for (const auto& k : kinds) {
        std::vector<double> lost, lost_repaired, repair_time, dropped_share;
        for (int r = 0; r < runs; ++r) {
            const fs::path run_dir = dir / (std::to_string(&k - kinds.data()) + "-" + std::to_string(r));
            fs::create_directories(run_dir);
            tw::testing::DriverProcess driver(run_dir, world(width, height),
                                              {"XDG_DATA_HOME=" + (run_dir / "data").string()});
            auto started = driver.ask(cmd(k.start, k.args));
            if (!started || !started->contains("ok")) {
                std::fprintf(stderr, "%s: no start: %s\n%s\n", k.name, started ? started->dump().c_str() : "",
                             driver.log().c_str());
                return 1;
            }
            const auto t0 = Clock::now();
            const fs::path file =
                fs::path(started->at("ok").get<std::string>()).replace_extension(k.extension);
            std::this_thread::sleep_for(std::chrono::duration<double>(length(random)));
            const char* status = std::string(k.start) == "start_screen_recording" ? "get_screen_recording_status"
                                                                                  : "get_system_audio_status";
            const auto before = driver.ask(cmd(status, json::object()));
            const double recorded = std::chrono::duration<double>(Clock::now() - t0).count();
            driver.kill();
            if (before && before->contains("ok") && before->at("ok").contains("frames_dropped"))
                dropped_share.push_back(before->at("ok").at("frames_dropped").get<double>() / (recorded * 30));
            double plays = 0, repaired = 0;
            const bool mp4 = std::string(k.extension) == ".mp4";
            plays = mp4 ? video_seconds(file) : wav_seconds(file).first;
            const auto r0 = Clock::now();
            if (mp4)
                (void)encoders.repair_unfinished(file);
            else
                (void)tw::recording::repair_wav_header(file);
            repair_time.push_back(std::chrono::duration<double>(Clock::now() - r0).count());
            repaired = mp4 ? video_seconds(file) : wav_seconds(file).first;
            lost.push_back(recorded - plays);
            lost_repaired.push_back(recorded - repaired);
        }
        const double worst = *std::max_element(lost_repaired.begin(), lost_repaired.end());
        met = met && worst <= 1.0;
        const std::string dropped =
            dropped_share.empty() ? "" : std::to_string(std::lround(median(dropped_share) * 1000) / 10.0).substr(0, 4) + " %";
        std::printf("%-18s %12.2f s %12.2f s %12.2f s %10.2f s %16s\n", k.name, median(lost),
                    *std::max_element(lost.begin(), lost.end()), worst, median(repair_time), dropped.c_str());
        std::fflush(stdout);
    }
    std::printf("the most lost after the repair (goal at most 1 s): %s\n", met ? "met" : "MISSED");
    std::printf("load average after: %s\n", tw::bench::loadavg().c_str());
    if (!keep) fs::remove_all(dir);
    return 0;
}
