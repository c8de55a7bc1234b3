// The screen recorder's MP4 encoder on busy content (bench/busy_desktop.hpp: text scrolling, a video playing,
// a pointer moving) at the bit-rate rule, against the ffmpeg program fed the same frames in the same run. For
// the encoder's former settings (x264 "ultrafast", a keyframe every 250 frames), its chosen ones and ffmpeg's
// "veryfast" (its own defaults) it prints the quality (PSNR and SSIM against the frames, through ffmpeg's
// psnr and ssim filters), the throughput and the CPU seconds per recorded minute (the medians of the
// repeats), and whether the goals are met: within 0.5 dB of ffmpeg's "veryfast", and 1920 x 1080 at 30 fps in
// real time on two cores with at least 30 % to spare (at most 1.4 cores busy).
//
// --meeting: the meeting video's fixed 1,500,000 bit/s instead of the rule. --stop MINUTES: what a stop costs
// after a recording that long (the remux into an ordinary MP4). --memory MINUTES: the resident memory at
// every recorded minute (the goal is a flat line). The candidate settings can be changed for a sweep:
// --preset P,
// --tune T, --x264 "key=value:...", --keyint SECONDS, --sws FLAGS.
//
// Usage: taskset -c 0,1 build/bench/tw_screen_encoder_bench [SECONDS=20] [--repeat N=3] [--meeting]
//        [--size WxH] [--stop MINUTES] [--memory MINUTES] [--keep FOLDER] [candidate options]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "busy_desktop.hpp"
#include "capture/ffmpeg_encoder.hpp"
#include "platform/encoder.hpp"
#include "sim/screen_capture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tw::platform::sim::SimMemoryFrame;

constexpr uint32_t kRate = 30;
uint32_t width = 1920, height = 1080;

double cpu_seconds(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

struct Measure {
    double wall = 0, cpu = 0;  // cpu: the encoder's, without making the frames
};

struct Quality {
    double psnr = 0, ssim = 0;
};

void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

// A child program with its standard input on a pipe (and its standard error into a file, when given).
struct Child {
    pid_t pid = 0;
    int in = -1;
};

Child spawn(std::vector<std::string> args, const std::optional<fs::path>& err_file = std::nullopt) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    if (err_file)
        posix_spawn_file_actions_addopen(&actions, 2, err_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child c;
    if (posix_spawnp(&c.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    c.in = fds[1];
    return c;
}

// Closes the input and waits; the child's CPU seconds.
double wait_child(Child& c) {
    close(c.in);
    int status = 0;
    rusage u{};
    wait4(c.pid, &status, 0, &u);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the ffmpeg program failed");
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Writes the frames, packed, to a child's input; the CPU seconds that making them took.
double feed_frames(const tw::bench::BusyDesktop& desktop, uint32_t count, int fd) {
    std::vector<std::byte> packed(size_t{width} * height * 4);
    double making = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const double t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        desktop.render(i, packed.data(), size_t{width} * 4);
        making += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
        for (size_t off = 0; off < packed.size();) {
            ssize_t n = write(fd, packed.data() + off, packed.size() - off);
            if (n <= 0) fail("the ffmpeg program stopped reading");
            off += size_t(n);
        }
    }
    return making;
}

std::string size_text() {
    return std::to_string(width) + "x" + std::to_string(height);
}

Measure ours(const tw::bench::BusyDesktop& desktop, uint32_t count,
             const tw::platform::EncoderOptions& options, uint32_t bit_rate, const fs::path& out) {
    tw::platform::FfmpegEncoderFactory factory(options);
    auto video = tw::platform::screen_video_settings(width, height);
    video.bit_rate = bit_rate;
    SimMemoryFrame frame(width, height);
    double making = 0;
    const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = Clock::now();
    auto e = factory.create(video, tw::platform::screen_audio_settings(false, 0),
                            tw::platform::ContainerFormat::Mpeg4, out);
    if (!e) fail("encoder: " + e.error());
    for (uint32_t i = 0; i < count; ++i) {
        const double m0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        desktop.render(i, frame.pixels(), frame.row_pitch());
        making += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - m0;
        frame.set_time(int64_t{i} * 10'000'000 / kRate);
        while ((*e)->stats().queued >= (*e)->stats().queue_capacity)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (auto r = (*e)->send_frame(frame); !r) fail(r.error());
    }
    if (auto r = (*e)->finish(); !r) fail(r.error());
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if ((*e)->stats().frames_dropped) fail("ours dropped frames");
    return {wall, cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - making};
}

Measure reference(const tw::bench::BusyDesktop& desktop, uint32_t count, const std::string& preset,
                  uint32_t bit_rate, const fs::path& out) {
    const auto t0 = Clock::now();
    Child c = spawn({"ffmpeg",    "-v",        "error",    "-y",
                     "-f",        "rawvideo",  "-pix_fmt", "bgra",
                     "-s",        size_text(), "-r",       std::to_string(kRate),
                     "-i",        "-",         "-c:v",     "libx264",
                     "-preset",   preset,      "-b:v",     std::to_string(bit_rate),
                     out.string()});
    (void)feed_frames(desktop, count, c.in);
    const double cpu = wait_child(c);
    return {std::chrono::duration<double>(Clock::now() - t0).count(), cpu};
}

// PSNR and SSIM of the file's pictures against the frames, both in yuv420p, through ffmpeg's filters.
Quality quality(const tw::bench::BusyDesktop& desktop, uint32_t count, const fs::path& file,
                const fs::path& dir) {
    const fs::path log = dir / "quality.log";
    Child c = spawn({"ffmpeg",
                     "-hide_banner",
                     "-nostats",
                     "-v",
                     "info",
                     "-i",
                     file.string(),
                     "-f",
                     "rawvideo",
                     "-pix_fmt",
                     "bgra",
                     "-s",
                     size_text(),
                     "-r",
                     std::to_string(kRate),
                     "-i",
                     "-",
                     "-lavfi",
                     "[0:v]setpts=PTS-STARTPTS,format=yuv420p,split[a1][a2];"
                     "[1:v]setpts=PTS-STARTPTS,format=yuv420p,split[b1][b2];"
                     "[a1][b1]psnr[p];[a2][b2]ssim[s]",
                     "-map",
                     "[p]",
                     "-f",
                     "null",
                     "-",
                     "-map",
                     "[s]",
                     "-f",
                     "null",
                     "-"},
                    log);
    (void)feed_frames(desktop, count, c.in);
    (void)wait_child(c);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Quality q;
    if (auto at = text.find("average:"); at != std::string::npos) q.psnr = std::atof(text.c_str() + at + 8);
    if (auto at = text.find("All:"); at != std::string::npos) q.ssim = std::atof(text.c_str() + at + 4);
    if (q.psnr == 0 || q.ssim == 0) fail("no PSNR or SSIM in the ffmpeg program's output:\n" + text);
    return q;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Config {
    std::string label;
    std::optional<tw::platform::EncoderOptions> ours;  // none: the ffmpeg program with `ffmpeg_preset`
    std::string ffmpeg_preset;
};

int compare(const tw::bench::BusyDesktop& desktop, uint32_t count, uint32_t bit_rate, int repeats,
            const tw::platform::EncoderOptions& chosen, const fs::path& dir) {
    tw::platform::EncoderOptions old;
    old.preset = "ultrafast";
    old.keyframe_seconds = 250.0 / kRate;
    old.x264_params.clear();
    old.tune.clear();
    old.scale_flags = "bilinear";
    const std::vector<Config> configs = {
        {"ours, former (ultrafast)", old, ""},
        {"ours, chosen (" + chosen.preset + (chosen.tune.empty() ? "" : " " + chosen.tune) +
             (chosen.x264_params.empty() ? "" : " " + chosen.x264_params) + ")",
         chosen, ""},
        {"ffmpeg veryfast", std::nullopt, "veryfast"},
    };
    const double seconds = double(count) / kRate;
    std::printf("%u frames of %ux%u busy content (%.0f s at %u fps), %u bit/s, %d repeats\n", count, width,
                height, seconds, kRate, bit_rate, repeats);
    std::printf("%-44s %8s %8s %8s %10s %8s\n", "", "PSNR dB", "SSIM", "fps", "CPU s/min", "cores");
    std::vector<Quality> qualities;
    std::vector<double> cores;
    for (const auto& c : configs) {
        std::vector<double> fps, cpu;
        const fs::path out = dir / ("out-" + std::to_string(qualities.size()) + ".mp4");
        for (int r = 0; r < repeats; ++r) {
            Measure m = c.ours ? ours(desktop, count, *c.ours, bit_rate, out)
                               : reference(desktop, count, c.ffmpeg_preset, bit_rate, out);
            fps.push_back(count / m.wall);
            cpu.push_back(m.cpu);
        }
        const Quality q = quality(desktop, count, out, dir);
        qualities.push_back(q);
        cores.push_back(median(cpu) / seconds);
        std::printf("%-44s %8.2f %8.4f %8.1f %10.1f %8.2f\n", c.label.c_str(), q.psnr, q.ssim, median(fps),
                    median(cpu) / seconds * 60, cores.back());
        std::fflush(stdout);
    }
    const double gap = qualities[2].psnr - qualities[1].psnr;
    std::printf("PSNR of ffmpeg veryfast - chosen: %.2f dB (goal at most 0.5): %s\n", gap,
                gap <= 0.5 ? "met" : "MISSED");
    std::printf("chosen at %u fps: %.2f cores busy (goal at most 1.4 of two, 30 %% to spare): %s\n", kRate,
                cores[1], cores[1] <= 1.4 ? "met" : "MISSED");
    return 0;
}

int stop_cost(const tw::bench::BusyDesktop& desktop, double minutes,
              const tw::platform::EncoderOptions& options, const fs::path& dir) {
    // Recorded as fast as the encoder takes it, with microphone audio; then the stop (finish) is timed.
    tw::platform::FfmpegEncoderFactory factory(options);
    const fs::path out = dir / "long.mp4";
    auto e = factory.create(tw::platform::screen_video_settings(width, height),
                            tw::platform::screen_audio_settings(true, 48'000),
                            tw::platform::ContainerFormat::Mpeg4, out);
    if (!e) fail("encoder: " + e.error());
    SimMemoryFrame frame(width, height);
    std::vector<std::byte> audio(1600 * 4);
    const auto count = static_cast<uint32_t>(minutes * 60 * kRate);
    for (uint32_t i = 0; i < count; ++i) {
        desktop.render(i, frame.pixels(), frame.row_pitch());
        frame.set_time(int64_t{i} * 10'000'000 / kRate);
        while ((*e)->stats().queued >= (*e)->stats().queue_capacity)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        (void)(*e)->send_frame(frame);
        (void)(*e)->send_audio_buffer(audio);
    }
    // Let the encoding thread catch up first: what is timed is the stop alone.
    while ((*e)->stats().queued > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = Clock::now();
    if (auto r = (*e)->finish(); !r) fail(r.error());
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    const double mib = double(fs::file_size(out)) / (1 << 20);
    std::printf("stop after %.1f min of %ux%u: %.2f s for a %.0f MiB file (%.3f s per recorded minute)\n",
                minutes, width, height, took, mib, took / minutes);
    return 0;
}

int memory_run(const tw::bench::BusyDesktop& desktop, uint32_t minutes,
               const tw::platform::EncoderOptions& options, const fs::path& out) {
    tw::platform::FfmpegEncoderFactory factory(options);
    auto e = factory.create(tw::platform::screen_video_settings(width, height),
                            tw::platform::screen_audio_settings(true, 48'000),
                            tw::platform::ContainerFormat::Mpeg4, out);
    if (!e) return std::fprintf(stderr, "encoder: %s\n", e.error().c_str()), 1;
    SimMemoryFrame frame(width, height);
    std::vector<std::byte> audio(4800 * 4);
    for (size_t i = 0; i < audio.size(); i += 2) audio[i] = std::byte(i * 7);
    std::vector<long> rss;
    const uint32_t per_minute = kRate * 60;
    for (uint32_t i = 0; i < minutes * per_minute; ++i) {
        desktop.render(i, frame.pixels(), frame.row_pitch());
        frame.set_time(int64_t{i} * 10'000'000 / kRate);
        while ((*e)->stats().queued >= (*e)->stats().queue_capacity)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        (void)(*e)->send_frame(frame);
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
    double seconds = 20, stop_minutes = 0;
    int repeats = 3;
    uint32_t memory_minutes = 0;
    bool meeting = false;
    tw::platform::EncoderOptions chosen;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--preset")
            chosen.preset = next();
        else if (a == "--tune")
            chosen.tune = next();
        else if (a == "--x264")
            chosen.x264_params = next();
        else if (a == "--keyint")
            chosen.keyframe_seconds = std::atof(next().c_str());
        else if (a == "--sws")
            chosen.scale_flags = next();
        else if (a == "--repeat")
            repeats = std::max(1, std::atoi(next().c_str()));
        else if (a == "--meeting")
            meeting = true;
        else if (a == "--size")
            std::sscanf(next().c_str(), "%ux%u", &width, &height);
        else if (a == "--stop")
            stop_minutes = std::atof(next().c_str());
        else if (a == "--memory")
            memory_minutes = static_cast<uint32_t>(std::atoi(next().c_str()));
        else if (a == "--keep")
            keep = next();
        else
            seconds = std::atof(a.c_str());
    }
    fs::path dir =
        keep.empty() ? fs::temp_directory_path() / ("tw-encoder-bench-" + std::to_string(getpid())) : keep;
    fs::create_directories(dir);
    const tw::bench::BusyDesktop desktop(width, height);
    const uint32_t bit_rate = meeting ? 1'500'000 : tw::platform::screen_video_bit_rate(width, height);
    int rc = 0;
    if (memory_minutes)
        rc = memory_run(desktop, memory_minutes, chosen, dir / "memory.mp4");
    else if (stop_minutes > 0)
        rc = stop_cost(desktop, stop_minutes, chosen, dir);
    else
        rc = compare(desktop, static_cast<uint32_t>(seconds * kRate), bit_rate, repeats, chosen, dir);
    if (keep.empty()) fs::remove_all(dir);
    return rc;
}
