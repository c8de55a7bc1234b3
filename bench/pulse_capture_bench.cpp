// The microphone and the loopback through the sound server: the buffers they deliver (their size is the
// capture's latency floor) and the CPU an idle capture costs, against the server's own recorder (parec)
// taking the same source with the same 10 ms latency in the same run. Run it by hand under a server, e.g.
//   tests/desktop/session -- build/bench/tw_pulse_capture_bench [seconds]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.hpp"
#include "pulse/pulse_audio.hpp"

extern char** environ;

namespace {

// A recording or a dictation keeps its first words when the microphone runs this soon after it is asked for.
constexpr double kStartGoalMs = 100;
// An idle capture costs no more than the sound server's own recorder taking the same source.
constexpr double kCpuGoal = 1.5;

using Clock = std::chrono::steady_clock;

using tw::bench::cpu_seconds;
using tw::bench::own_cpu;

struct Buffers {
    std::mutex mutex;
    std::vector<size_t> frames;
    std::vector<double> gaps_ms;
    Clock::time_point last{};

    void add(size_t n) {
        std::lock_guard lk(mutex);
        const auto now = Clock::now();
        if (last != Clock::time_point{})
            gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        frames.push_back(n);
    }
};

template <class T>
T percentile(std::vector<T> v, double p) {
    if (v.empty()) return T{};
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void report(const char* what, Buffers& b, uint32_t rate, double cpu, double seconds) {
    std::lock_guard lk(b.mutex);
    const size_t median = percentile(b.frames, 0.5);
    std::printf(
        "%-10s buffers %zu, frames median %zu (%.1f ms) max %zu; gap median %.1f ms p99 %.1f ms; "
        "CPU %.2f%% of a core\n",
        what, b.frames.size(), median, 1000.0 * static_cast<double>(median) / rate, percentile(b.frames, 1.0),
        percentile(b.gaps_ms, 0.5), percentile(b.gaps_ms, 0.99), 100.0 * cpu / seconds);
}

// parec on the source for `seconds`, its CPU seconds.
double reference_cpu(const std::string& device, double seconds) {
    std::vector<std::string> argv{"parec", "--latency-msec=10", "--format=float32le", "--raw", "-d",
                                  device,  "/dev/null"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "parec", nullptr, nullptr, args.data(), environ) != 0) return -1;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    kill(pid, SIGTERM);
    int status;
    rusage u{};
    wait4(pid, &status, 0, &u);
    return cpu_seconds(u);
}

// The idle capture's CPU against parec's on the same source, and the goal it is held to.
void print_against_parec(double ours, double parec, double seconds) {
    const double ratio = parec > 0 ? ours / parec : 0.0;
    std::printf("%-10s parec CPU %.2f%% of a core; ours / parec %.2f (goal: at most %.1f): %s\n", "",
                100.0 * parec / seconds, ratio, kCpuGoal, ratio <= kCpuGoal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 10.0;
    using namespace tw::platform;

    // What a dictation start asks of the layer: the device, its configuration, a stream built and playing.
    const auto asked = Clock::now();
    auto device = pulse::make_audio_host()->default_input_device();
    if (!device) {
        std::fprintf(stderr, "no default source\n");
        return 1;
    }
    auto config = device->default_input_config();
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        return 1;
    }
    {
        Buffers b;
        const uint16_t channels = config->channels;
        double before = own_cpu();
        auto stream = device->build_input_stream_f32(
            *config, [&b, channels](std::span<const float> in) { b.add(in.size() / channels); },
            [](const std::string& e) { std::fprintf(stderr, "stream error: %s\n", e.c_str()); });
        if (!stream || !(*stream)->play()) return 1;
        const double start_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        std::printf("microphone start (device, configuration, stream, play) %.1f ms (goal: at most %.0f ms): %s\n",
                    start_ms, kStartGoalMs, start_ms <= kStartGoalMs ? "met" : "NOT met");
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stream->reset();
        const double ours = own_cpu() - before;
        report("microphone", b, config->sample_rate, ours, seconds);
        const double parec = reference_cpu("@DEFAULT_SOURCE@", seconds);
        print_against_parec(ours, parec, seconds);
    }
    {
        auto enumerator = pulse::make_loopback()->create_device_enumerator().value();
        auto endpoint = enumerator->default_render_endpoint();
        if (!endpoint) {
            std::fprintf(stderr, "%s\n", endpoint.error().c_str());
            return 1;
        }
        auto client = (*endpoint)->activate_audio_client().value();
        const WaveFormat mix = *client->mix_format();
        if (auto ok = client->initialize(ShareMode::Shared, kStreamFlagLoopback, 10'000'000, 0, mix); !ok) {
            std::fprintf(stderr, "%s\n", ok.error().c_str());
            return 1;
        }
        auto capture = client->capture_client().value();
        Buffers b;
        double before = own_cpu();
        (void)client->start();
        // The recorder's own loop: every 10 ms, every waiting packet.
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (;;) {
                auto n = capture->next_packet_size();
                if (!n || *n == 0) break;
                auto p = capture->get_buffer();
                if (!p) break;
                b.add(p->frames);
                if (!capture->release_buffer(p->frames)) break;
            }
        }
        (void)client->stop();
        const double ours = own_cpu() - before;
        report("loopback", b, mix.samples_per_sec, ours, seconds);
        const double parec = reference_cpu("@DEFAULT_MONITOR@", seconds);
        print_against_parec(ours, parec, seconds);
    }
    return 0;
}
