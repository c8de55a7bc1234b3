// The screen recorder's encoder path against the ffmpeg program fed the same frames in the same run: 1920 x 1080
// BGRA frames of the simulated desktop (its frame counter and a moving window) at 30 fps, encoded to H.264 in MP4
// with the same preset and bit rate. Prints frames per second and CPU seconds per recorded minute for both, and
// the ratios against the goals (at least 1.0x ffmpeg's throughput, at most 1.0x its CPU seconds).
//
// With --memory MINUTES it records that many minutes of video with microphone audio (100 ms buffers, as the
// screen audio sender hands them over) as fast as the encoder takes them, and prints the resident memory at every
// recorded minute and the peak: the goal is a flat line (the last minute at most 10% above the first).
//
// Usage: tw_screen_encoder_bench [SECONDS=60] [--preset P] [--memory MINUTES] [--keep FOLDER]
// Run on two cores as the goal is stated: taskset -c 0,1 build/bench/tw_screen_encoder_bench
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/ffmpeg_encoder.hpp"
#include "platform/encoder.hpp"
#include "sim/frame_pattern.hpp"
#include "sim/screen_capture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tw::platform::sim::SimMemoryFrame;

constexpr uint32_t kWidth = 1920, kHeight = 1080, kRate = 30;
constexpr size_t kDistinct = 16;  // distinct frames, cycled

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// The desktop as the capture renders it: a background, a window that moves, and the frame counter.
std::vector<std::unique_ptr<SimMemoryFrame>> make_frames() {
    std::vector<std::unique_ptr<SimMemoryFrame>> frames;
    for (size_t i = 0; i < kDistinct; ++i) {
        auto f = std::make_unique<SimMemoryFrame>(kWidth, kHeight);
        tw::platform::sim::fill_rect(f->pixels(), kWidth, kHeight, f->row_pitch(), 0, 0, kWidth, kHeight,
                                     tw::platform::sim::monitor_colour(0));
        int64_t x = 200 + int64_t(i) * 24;
        tw::platform::sim::fill_rect(f->pixels(), kWidth, kHeight, f->row_pitch(), x, 150, x + 900, 750,
                                     tw::platform::sim::window_colour(0x10010));
        tw::platform::sim::paint_counter(f->pixels(), kWidth, kHeight, f->row_pitch(), static_cast<uint32_t>(i));
        frames.push_back(std::move(f));
    }
    return frames;
}

struct Measure {
    double wall = 0, cpu = 0;
};

void wait_for_room(tw::platform::MediaEncoder& e) {
    while (e.stats().queued >= e.stats().queue_capacity) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

Measure ours(const std::vector<std::unique_ptr<SimMemoryFrame>>& frames, uint32_t count, const std::string& preset,
             const fs::path& out) {
    tw::platform::FfmpegEncoderFactory factory(tw::platform::EncoderOptions{preset});
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    auto e = factory.create(tw::platform::screen_video_settings(kWidth, kHeight),
                            tw::platform::screen_audio_settings(false, 0), tw::platform::ContainerFormat::Mpeg4, out);
    if (!e) {
        std::fprintf(stderr, "encoder: %s\n", e.error().c_str());
        std::exit(1);
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto& f = *frames[i % kDistinct];
        f.set_time(int64_t{i} * 10'000'000 / kRate);
        wait_for_room(**e);
        if (auto r = (*e)->send_frame(f); !r) std::exit((std::fprintf(stderr, "%s\n", r.error().c_str()), 1));
    }
    if (auto r = (*e)->finish(); !r) std::exit((std::fprintf(stderr, "%s\n", r.error().c_str()), 1));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if ((*e)->stats().frames_dropped) std::fprintf(stderr, "ours dropped frames\n");
    return {wall, cpu_seconds(RUSAGE_SELF) - cpu0};
}

Measure reference(const std::vector<std::unique_ptr<SimMemoryFrame>>& frames, uint32_t count,
                  const std::string& preset, const fs::path& out) {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string rate = std::to_string(tw::platform::screen_video_bit_rate(kWidth, kHeight));
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size,
                                     "-r", std::to_string(kRate), "-i", "-", "-c:v", "libx264", "-preset", preset,
                                     "-b:v", rate, out.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start ffmpeg\n");
        std::exit(1);
    }
    close(pipe_fds[0]);
    std::vector<std::byte> packed(size_t{kWidth} * kHeight * 4);
    for (uint32_t i = 0; i < count; ++i) {
        auto& f = *frames[i % kDistinct];
        // The program reads packed rows, as the pipe format demands.
        for (uint32_t r = 0; r < kHeight; ++r)
            std::memcpy(packed.data() + size_t{r} * kWidth * 4, f.pixels() + size_t{r} * f.row_pitch(), kWidth * 4);
        for (size_t off = 0; off < packed.size();) {
            ssize_t n = write(pipe_fds[1], packed.data() + off, packed.size() - off);
            if (n <= 0) std::exit((std::fprintf(stderr, "ffmpeg stopped reading\n"), 1));
            off += size_t(n);
        }
    }
    close(pipe_fds[1]);
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&actions);
    double cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return {wall, cpu};
}

int memory_run(const std::vector<std::unique_ptr<SimMemoryFrame>>& frames, uint32_t minutes,
               const std::string& preset, const fs::path& out) {
    tw::platform::FfmpegEncoderFactory factory(tw::platform::EncoderOptions{preset});
    auto e = factory.create(tw::platform::screen_video_settings(kWidth, kHeight),
                            tw::platform::screen_audio_settings(true, 48'000), tw::platform::ContainerFormat::Mpeg4, out);
    if (!e) return std::fprintf(stderr, "encoder: %s\n", e.error().c_str()), 1;
    std::vector<std::byte> audio(4800 * 4);
    for (size_t i = 0; i < audio.size(); i += 2) audio[i] = std::byte(i * 7);
    std::vector<long> rss;
    const uint32_t per_minute = kRate * 60;
    for (uint32_t i = 0; i < minutes * per_minute; ++i) {
        auto& f = *frames[i % kDistinct];
        f.set_time(int64_t{i} * 10'000'000 / kRate);
        wait_for_room(**e);
        (void)(*e)->send_frame(f);
        if (i % 3 == 0) (void)(*e)->send_audio_buffer(audio);
        if ((i + 1) % per_minute == 0) {
            rss.push_back(status_kib("VmRSS:"));
            std::printf("minute %2u: resident %ld MiB\n", (i + 1) / per_minute, rss.back() / 1024);
            std::fflush(stdout);
        }
    }
    if (auto r = (*e)->finish(); !r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
    const double growth = rss.empty() ? 0 : double(rss.back()) / double(rss.front());
    std::printf("peak resident %ld MiB; last minute / first minute %.3f (goal at most 1.10): %s\n",
                status_kib("VmHWM:") / 1024, growth, growth <= 1.10 ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    std::string preset = tw::platform::EncoderOptions{}.preset;
    uint32_t memory_minutes = 0;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--preset" && i + 1 < argc) preset = argv[++i];
        else if (a == "--memory" && i + 1 < argc) memory_minutes = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else seconds = std::atof(a.c_str());
    }
    fs::path dir = keep.empty() ? fs::temp_directory_path() / ("tw-encoder-bench-" + std::to_string(getpid())) : keep;
    fs::create_directories(dir);
    auto frames = make_frames();
    int rc = 0;
    if (memory_minutes) {
        rc = memory_run(frames, memory_minutes, preset, dir / "memory.mp4");
    } else {
        const auto count = static_cast<uint32_t>(seconds * kRate);
        const double minutes = seconds / 60;
        std::printf("%u frames of %ux%u BGRA (%.0f s at %u fps), preset %s, %u bit/s\n", count, kWidth, kHeight,
                    seconds, kRate, preset.c_str(), tw::platform::screen_video_bit_rate(kWidth, kHeight));
        Measure a = ours(frames, count, preset, dir / "ours.mp4");
        Measure b = reference(frames, count, preset, dir / "ffmpeg.mp4");
        std::printf("ours:   %6.1f fps, %6.1f CPU s per recorded minute\n", count / a.wall, a.cpu / minutes);
        std::printf("ffmpeg: %6.1f fps, %6.1f CPU s per recorded minute\n", count / b.wall, b.cpu / minutes);
        const double speed = b.wall / a.wall, cpu = a.cpu / b.cpu;
        std::printf("throughput ours/ffmpeg %.3f (goal at least 1.0): %s\n", speed, speed >= 1.0 ? "met" : "MISSED");
        std::printf("CPU ours/ffmpeg        %.3f (goal at most 1.0): %s\n", cpu, cpu <= 1.0 ? "met" : "MISSED");
        std::printf("real time: ours %.2fx, ffmpeg %.2fx (1.0x = 30 fps)\n", count / a.wall / kRate,
                    count / b.wall / kRate);
    }
    if (keep.empty()) fs::remove_all(dir);
    return rc;
}
