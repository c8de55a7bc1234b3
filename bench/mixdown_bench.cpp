// The mix-down at the end of a system-audio recording: a 48 kHz stereo recording with a 48 kHz mono
// microphone file of the same length, mixed by ours and by ffmpeg's amix of the same two files (16-bit PCM
// out), in the same run. Prints audio seconds per wall second for both and their ratio, and the peak memory
// (VmHWM) of our mix-down for a 6-minute and a 60-minute recording, which must not grow with the length.
//
// Usage: tw_mixdown_bench [MINUTES=60] [FOLDER]  (the folder needs about 2.5 GB per hour of audio; default: a
// new folder under the system's temporary folder, removed at the end)
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "recording/mixdown.hpp"
#include "recording/wav.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A tone with a slow sweep, so that no two seconds are alike.
void write_source(const fs::path& path, uint16_t channels, double seconds, double hz, double amplitude) {
    auto w = tw::recording::WavWriter::create(path, {channels, 48000, 16, false});
    if (!w) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        std::exit(1);
    }
    const auto frames = static_cast<uint64_t>(seconds * 48000);
    std::vector<int16_t> chunk;
    double phase = 0;
    for (uint64_t f = 0; f < frames;) {
        chunk.clear();
        for (uint64_t end = std::min<uint64_t>(frames, f + 48000); f < end; ++f) {
            phase +=
                2.0 * std::numbers::pi * (hz + 50.0 * std::sin(static_cast<double>(f) / 480000.0)) / 48000.0;
            if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
            const auto v = static_cast<int16_t>(amplitude * 32767.0 * std::sin(phase));
            for (uint16_t c = 0; c < channels; ++c) chunk.push_back(c ? static_cast<int16_t>(-v / 2) : v);
        }
        if (!w->write_samples(chunk)) std::exit(1);
    }
    if (!w->finalize()) std::exit(1);
}

long vm_hwm_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

void reset_hwm() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Our mix-down on links to the sources (the mix replaces the main path and deletes the microphone path, not
// the files behind them). Returns the wall seconds and the peak memory of the mix alone.
std::pair<double, long> ours(const fs::path& dir, const std::string& tag) {
    const fs::path main = dir / (tag + ".run.wav"), mic = dir / (tag + ".run.mic.wav");
    fs::remove(main);
    fs::remove(mic);
    fs::create_hard_link(dir / (tag + ".main.wav"), main);
    fs::create_hard_link(dir / (tag + ".mic.wav"), mic);
    reset_hwm();
    const auto t0 = Clock::now();
    auto r = tw::recording::mix_mic_into_loopback(main, mic);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const long hwm = vm_hwm_kib();
    if (!r) {
        std::fprintf(stderr, "mix failed: %s\n", r.error().c_str());
        std::exit(1);
    }
    return {s, hwm};
}

// ffmpeg's amix of the same files into 16-bit PCM; the wall seconds and its peak memory.
std::pair<double, long> ffmpeg(const fs::path& dir, const std::string& tag) {
    const std::string main = (dir / (tag + ".main.wav")).string(), mic = (dir / (tag + ".mic.wav")).string(),
                      out = (dir / (tag + ".ffmpeg.wav")).string();
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-i",
                                     main,
                                     "-i",
                                     mic,
                                     "-filter_complex",
                                     "amix=inputs=2:normalize=0",
                                     "-c:a",
                                     "pcm_s16le",
                                     out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "ffmpeg cannot be started\n");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    return {s, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    fs::path dir;
    bool own_dir = argc <= 2;
    if (own_dir) {
        std::string tmpl = (fs::temp_directory_path() / "tw-mixdown-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
    } else {
        dir = argv[2];
        fs::create_directories(dir);
    }
    const double short_minutes = minutes / 10.0;
    std::printf(
        "sources: 48 kHz stereo recording + 48 kHz mono microphone, 16-bit, %.0f and %.0f minutes, in %s\n",
        short_minutes, minutes, dir.c_str());
    write_source(dir / "short.main.wav", 2, short_minutes * 60, 440, 0.6);
    write_source(dir / "short.mic.wav", 1, short_minutes * 60, 220, 0.5);
    write_source(dir / "long.main.wav", 2, minutes * 60, 440, 0.6);
    write_source(dir / "long.mic.wav", 1, minutes * 60, 220, 0.5);

    // Each twice, alternating; the better time of each counts.
    auto [ours_short, hwm_short] = ours(dir, "short");
    double ours_best = 1e300, ffmpeg_best = 1e300;
    long hwm_long = 0, ffmpeg_rss = 0;
    for (int round = 0; round < 2; ++round) {
        auto [t, hwm] = ours(dir, "long");
        ours_best = std::min(ours_best, t);
        hwm_long = std::max(hwm_long, hwm);
        auto [ft, rss] = ffmpeg(dir, "long");
        ffmpeg_best = std::min(ffmpeg_best, ft);
        ffmpeg_rss = std::max(ffmpeg_rss, rss);
    }
    const double audio = minutes * 60;
    std::printf("ours:   %8.1f audio s per wall s  (%.2f s)\n", audio / ours_best, ours_best);
    std::printf("ffmpeg: %8.1f audio s per wall s  (%.2f s, amix, peak %ld KiB)\n", audio / ffmpeg_best,
                ffmpeg_best, ffmpeg_rss);
    std::printf("ratio ours / ffmpeg: %.2f (goal: at least 1)\n", ffmpeg_best / ours_best);
    std::printf("peak memory of our mix-down: %ld KiB for %.0f minutes (%.2f s), %ld KiB for %.0f minutes\n",
                hwm_short, short_minutes, ours_short, hwm_long, minutes);
    if (own_dir) fs::remove_all(dir);
    return 0;
}
