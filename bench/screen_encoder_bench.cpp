// The screen recorder's MP4 encoder on busy content (bench/busy_desktop.hpp: text scrolling, a video playing,
// a pointer moving) at the bit-rate rule, against the ffmpeg program with the same preset ("veryfast") fed the
// same frames on the same cores, in the same run.
//
// Speed (the default): both encode as fast as they take the frames, one after the other in every repeat. It
// prints each repeat's frames per second and the quality (PSNR and SSIM against the frames, through ffmpeg's
// psnr and ssim filters), the CPU seconds per recorded minute, and the goals: our speed at least 1.0 times the
// ffmpeg program's (the median of the repeats), and our PSNR within 0.5 dB of its.
//
// --realtime SECONDS: both are fed at 30 frames a second by the clock, while --busy N processes (1 by
// default) spin on the same cores; a frame whose slot the feeder missed by more than two periods is skipped, as
// the capture skips it. It prints the frames each kept (ours: dropped by the encoder or missed by the feeder;
// the ffmpeg program: missed by the feeder while it held up the pipe), our longest run of frames left out and
// the frames inside our encoder (what a process killed then would lose), and the goal: ours keeps at least
// 97 % of the frames.
//
// --meeting: the meeting video's fixed 1,500,000 bit/s instead of the rule. --former: also the encoder's
// former settings (x264 "ultrafast", a keyframe every 250 frames). --stop MINUTES: what a stop costs after a
// recording that long (the remux into an ordinary MP4). --memory MINUTES: the resident memory at every
// recorded minute (the goal is a flat line). The candidate settings can be changed for a sweep: --preset P,
// --tune T, --x264 "key=value:...", --threads N, --keyint SECONDS, --sws FLAGS.
//
// Usage: taskset -c 0,1 build/bench/tw_screen_encoder_bench [SECONDS=20] [--repeat N=3] [--realtime SECONDS]
//        [--busy N] [--meeting] [--former] [--size WxH] [--stop MINUTES] [--memory MINUTES] [--keep FOLDER]
//        [candidate options]
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "busy_desktop.hpp"
#include "busy_load.hpp"
#include "media_probe.hpp"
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
    // A pipe that holds a whole frame, so that handing one over costs the ffmpeg program a read or two rather
    // than hundreds of wake-ups (as large as the system lets it be).
    for (int size = int(size_t{width} * height * 4); size >= 65536; size /= 2)
        if (fcntl(fds[1], F_SETPIPE_SZ, size) >= 0) break;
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

// The ffmpeg program reading raw BGRA frames from its standard input into libx264 with `preset`.
std::vector<std::string> ffmpeg_command(const std::string& preset, uint32_t bit_rate, const fs::path& out) {
    return {"ffmpeg",  "-v",     "error",      "-y",  "-f",      "rawvideo", "-pix_fmt",
            "bgra",    "-s",     size_text(),  "-r",  std::to_string(kRate), "-i", "-",
            "-c:v",    "libx264", "-preset",   preset, "-b:v",   std::to_string(bit_rate), out.string()};
}

Measure reference(const tw::bench::BusyDesktop& desktop, uint32_t count, const std::string& preset,
                  uint32_t bit_rate, const fs::path& out) {
    const auto t0 = Clock::now();
    Child c = spawn(ffmpeg_command(preset, bit_rate, out));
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

int allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

std::string options_text(const tw::platform::EncoderOptions& o) {
    return o.preset + (o.tune.empty() ? "" : " " + o.tune) + (o.x264_params.empty() ? "" : " " + o.x264_params) +
           (o.threads ? " threads=" + std::to_string(o.threads) : "");
}

struct Config {
    std::string label;
    std::optional<tw::platform::EncoderOptions> ours;  // none: the ffmpeg program with `ffmpeg_preset`
    std::string ffmpeg_preset;
};

int compare(const tw::bench::BusyDesktop& desktop, uint32_t count, uint32_t bit_rate, int repeats,
            const tw::platform::EncoderOptions& chosen, bool former, const fs::path& dir) {
    std::vector<Config> configs = {
        {"ours (" + options_text(chosen) + ")", chosen, ""},
        {"ffmpeg " + chosen.preset, std::nullopt, chosen.preset},
    };
    if (former) {
        tw::platform::EncoderOptions old;
        old.preset = "ultrafast";
        old.keyframe_seconds = 250.0 / kRate;
        old.x264_params.clear();
        configs.push_back({"ours, former (ultrafast)", old, ""});
    }
    const double seconds = double(count) / kRate;
    std::printf("%u frames of %ux%u busy content (%.0f s at %u fps), %u bit/s, %d repeats, on %d CPUs; "
                "load average before: %s\n",
                count, width, height, seconds, kRate, bit_rate, repeats, allowed_cpus(),
                tw::bench::loadavg().c_str());
    // The repeats take turns, so that a load that comes and goes weighs on each side alike.
    std::vector<std::vector<double>> fps(configs.size()), cpu(configs.size());
    std::vector<double> ratios;
    for (int r = 0; r < repeats; ++r) {
        for (size_t c = 0; c < configs.size(); ++c) {
            const fs::path out = dir / ("out-" + std::to_string(c) + ".mp4");
            const Measure m = configs[c].ours ? ours(desktop, count, *configs[c].ours, bit_rate, out)
                                              : reference(desktop, count, configs[c].ffmpeg_preset, bit_rate, out);
            fps[c].push_back(count / m.wall);
            cpu[c].push_back(m.cpu);
        }
        ratios.push_back(fps[0].back() / fps[1].back());
        std::printf("repeat %d: ours %.1f fps, ffmpeg %.1f fps: %.2fx\n", r + 1, fps[0].back(), fps[1].back(),
                    ratios.back());
        std::fflush(stdout);
    }
    std::printf("%-52s %8s %8s %8s %10s %8s\n", "", "PSNR dB", "SSIM", "fps", "CPU s/min", "cores");
    std::vector<Quality> qualities;
    for (size_t c = 0; c < configs.size(); ++c) {
        qualities.push_back(quality(desktop, count, dir / ("out-" + std::to_string(c) + ".mp4"), dir));
        const double cores = median(cpu[c]) / seconds;
        std::printf("%-52s %8.2f %8.4f %8.1f %10.1f %8.2f\n", configs[c].label.c_str(), qualities[c].psnr,
                    qualities[c].ssim, median(fps[c]), cores * 60, cores);
    }
    std::string runs;
    for (double r : ratios) runs += " " + std::to_string(r).substr(0, 4);
    const double speed = median(ratios);
    std::printf("speed of ours against the ffmpeg program (%s, the same %d CPUs), median of %d: %.2fx (runs%s) "
                "(goal at least 1.00x): %s\n",
                chosen.preset.c_str(), allowed_cpus(), repeats, speed, runs.c_str(), speed >= 1.0 ? "met" : "MISSED");
    const double gap = qualities[1].psnr - qualities[0].psnr;
    std::printf("PSNR of ffmpeg %s - ours: %.2f dB (goal at most 0.5 dB): %s\n", chosen.preset.c_str(), gap,
                gap <= 0.5 ? "met" : "MISSED");
    std::printf("load average after: %s\n", tw::bench::loadavg().c_str());
    return 0;
}

// Frames fed by the clock: slot n is due at n / 30 s; a slot missed by more than two periods is skipped (as the
// capture skips it), and `send` is told the slot of every other one. Returns the slots that passed.
uint64_t paced(double seconds, const std::function<void(uint32_t slot)>& send) {
    const auto period = std::chrono::nanoseconds(1'000'000'000 / kRate);
    const auto total = static_cast<int64_t>(seconds * kRate);
    const auto start = Clock::now();
    for (int64_t n = 0; n < total; ++n) {
        std::this_thread::sleep_until(start + n * period);
        if (Clock::now() - (start + n * period) > 2 * period) {
            n = std::min<int64_t>(total, (Clock::now() - start) / period);
            if (n >= total) break;
        }
        send(static_cast<uint32_t>(n));
    }
    return static_cast<uint64_t>(total);
}

// The longest run of slots without a frame, from the frames' times in the file.
uint64_t longest_gap(const fs::path& file) {
    auto times = tw::testing::video_frame_times(file);
    std::sort(times.begin(), times.end());
    uint64_t longest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        longest = std::max<uint64_t>(longest, static_cast<uint64_t>(std::lround((times[i] - times[i - 1]) * kRate)) - 1);
    return longest;
}

int realtime(const tw::bench::BusyDesktop& desktop, double seconds, int busy, uint32_t bit_rate,
             const tw::platform::EncoderOptions& options, const fs::path& dir) {
    std::printf("%ux%u busy content at %u fps for %.0f s, %u bit/s, on %d CPUs with %d busy process(es) "
                "beside it; load average before: %s\n",
                width, height, kRate, seconds, bit_rate, allowed_cpus(), busy, tw::bench::loadavg().c_str());
    tw::bench::BusyLoad load(busy);

    // Ours.
    tw::platform::FfmpegEncoderFactory factory(options);
    auto video = tw::platform::screen_video_settings(width, height);
    video.bit_rate = bit_rate;
    const fs::path ours_file = dir / "realtime-ours.mp4";
    auto e = factory.create(video, tw::platform::screen_audio_settings(false, 0),
                            tw::platform::ContainerFormat::Mpeg4, ours_file);
    if (!e) fail("encoder: " + e.error());
    SimMemoryFrame frame(width, height);
    uint64_t fed = 0, most_inside = 0;
    std::vector<double> inside;
    const uint64_t slots = paced(seconds, [&](uint32_t n) {
        desktop.render(n, frame.pixels(), frame.row_pitch());
        frame.set_time(int64_t{n} * 10'000'000 / kRate);
        if (auto r = (*e)->send_frame(frame); !r) fail(r.error());
        ++fed;
        const auto s = (*e)->stats();
        inside.push_back(double(s.queued + s.frames_in_encoder));
        most_inside = std::max<uint64_t>(most_inside, s.queued + s.frames_in_encoder);
    });
    const auto stats = (*e)->stats();
    if (auto r = (*e)->finish(); !r) fail(r.error());
    const uint64_t kept = stats.frames_accepted;
    const uint64_t ours_gap = longest_gap(ours_file);

    // The ffmpeg program: it takes a frame when it is ready for one; while it is not, the feeder waits and
    // misses slots.
    const fs::path ref_file = dir / "realtime-ffmpeg.mp4";
    Child c = spawn(ffmpeg_command(options.preset, bit_rate, ref_file));
    std::vector<std::byte> packed(size_t{width} * height * 4);
    auto hand_over = [&] {
        for (size_t off = 0; off < packed.size();) {
            ssize_t w = write(c.in, packed.data() + off, packed.size() - off);
            if (w <= 0) fail("the ffmpeg program stopped reading");
            off += size_t(w);
        }
    };
    // A first frame before the clock starts: the program has started (and opened its encoder, as ours has
    // been created above) once it takes one.
    desktop.render(0, packed.data(), size_t{width} * 4);
    hand_over();
    uint64_t written = 0;
    (void)paced(seconds, [&](uint32_t n) {
        desktop.render(n, packed.data(), size_t{width} * 4);
        hand_over();
        ++written;
    });
    (void)wait_child(c);

    const double share = 100.0 * double(kept) / double(slots);
    std::printf("ours:   kept %llu of %llu frames (%.1f %%): %llu dropped by the encoder, %llu slots missed by the "
                "feeder; longest run left out %llu; frames inside the encoder (queue + H.264) median %.0f, most "
                "%llu\n",
                (unsigned long long)kept, (unsigned long long)slots, share, (unsigned long long)stats.frames_dropped,
                (unsigned long long)(slots - fed), (unsigned long long)ours_gap, median(inside),
                (unsigned long long)most_inside);
    std::printf("ffmpeg: kept %llu of %llu frames (%.1f %%), the rest missed by the feeder while it held up the "
                "pipe\n",
                (unsigned long long)written, (unsigned long long)slots, 100.0 * double(written) / double(slots));
    std::printf("frames ours kept with %d busy process(es) on these %d CPUs: %.1f %% (goal at least 97 %%): %s\n", busy,
                allowed_cpus(), share, share >= 97.0 ? "met" : "MISSED");
    std::printf("load average after: %s\n", tw::bench::loadavg().c_str());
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
    bool meeting = false, former = false;
    double realtime_seconds = 0;
    int busy = 1;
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
        else if (a == "--former")
            former = true;
        else if (a == "--realtime")
            realtime_seconds = std::atof(next().c_str());
        else if (a == "--busy")
            busy = std::max(0, std::atoi(next().c_str()));
        else if (a == "--threads")
            chosen.threads = std::atoi(next().c_str());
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
    else if (realtime_seconds > 0)
        rc = realtime(desktop, realtime_seconds, busy, bit_rate, chosen, dir);
    else
        rc = compare(desktop, static_cast<uint32_t>(seconds * kRate), bit_rate, repeats, chosen, former, dir);
    if (keep.empty()) fs::remove_all(dir);
    return rc;
}
