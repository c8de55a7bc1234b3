// Local recognition as the machine's load changes, on the synthetic speech model of base size (512 wide, 6 + 6
// layers, so that recognition costs what it costs with the shipped model): `transcribe`, which takes the
// processors nothing else wants at the moment (threads_for_recognition), against the same recognition with a
// thread for every physical core (what it took before, whatever the load), on 1 s and 4 s of speech-like sound,
// with the machine as the bench finds it and then busy: one process spinning at normal priority on every
// processor this one may use, started by the bench. The two sides take turns within each stretch; each figure
// is the median of the repetitions.
//
// Goals (from measurements on 8 cores): busy, ours at most half the time of every core (the library's threads
// wait for one another spinning, and with no free processor each wait lasts until the scheduler comes round);
// as found, ours at most 1.1 times every core (on an idle machine both take every core).
//
//   tw_recognition_load_bench [repetitions]   (default 3)
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "dictate/model.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBusyGoal = 0.5;
constexpr double kFoundGoal = 1.1;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Speech-like sound: a 220 Hz tone with harmonics whose loudness rises and falls four times a second.
std::vector<float> voice(double seconds) {
    std::vector<float> s(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double tone = std::sin(2 * std::numbers::pi * 220 * t) + 0.5 * std::sin(2 * std::numbers::pi * 440 * t);
        s[i] = static_cast<float>(0.2 * tone * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t)));
    }
    return s;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", one);
    return text;
}

// One spinning process per processor this process may use, ended with the object.
struct Spinners {
    std::vector<pid_t> pids;
    explicit Spinners(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Ended with the bench, however it ends.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                unsigned long spins = 0;
                for (;;) asm volatile("" : "+r"(spins));
            }
            if (pid > 0) pids.push_back(pid);
        }
    }
    ~Spinners() {
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
};

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Cell {
    double ours = 0, every_core = 0;
    std::vector<int> chosen;
};

void silent_log(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (!std::filesystem::exists(TW_BENCH_MODEL)) {
        std::printf("no model at %s: build the target tw_test_model_base\n", TW_BENCH_MODEL);
        return 0;
    }
    whisper_log_set(silent_log, nullptr);
    if (auto loaded = tw::dictate::load_model(TW_BENCH_MODEL); !loaded) {
        std::printf("the model did not load: %s\n", loaded.error().c_str());
        return 0;
    }
    whisper_context* reference = whisper_init_from_file_with_params_no_state(TW_BENCH_MODEL, tw::dictate::model_context_params());
    if (!reference) {
        std::printf("the reference context did not load\n");
        return 0;
    }
    const int every_core = tw::dictate::recognition_threads();
    const int processors = usable_processors();

    // Every core: a fresh state and the library's recognition with the parameters of ours.
    auto bare = [&](const std::vector<float>& samples) {
        const whisper_full_params params = tw::dictate::recognition_params(every_core);
        const auto t0 = Clock::now();
        whisper_state* state = whisper_init_state(reference);
        whisper_full_with_state(reference, state, params, samples.data(), static_cast<int>(samples.size()));
        whisper_free_state(state);
        return seconds_since(t0);
    };
    auto ours = [&](const std::vector<float>& samples, std::vector<int>& chosen) {
        chosen.push_back(tw::dictate::threads_for_recognition(every_core));
        const auto t0 = Clock::now();
        (void)tw::dictate::transcribe(samples);
        return seconds_since(t0);
    };

    std::printf("recognition on the synthetic base-size model, %d processors usable, every core = %d threads, medians "
                "of %d\n",
                processors, every_core, repetitions);
    const double lengths[] = {1.0, 4.0};
    Cell cells[2][2];
    for (int busy = 0; busy < 2; ++busy) {
        Spinners load(busy ? processors : 0);
        if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::printf("%s (load average %s):\n", busy ? "busy, a spinning process on every processor" : "as found",
                    load_average().c_str());
        for (int l = 0; l < 2; ++l) {
            const std::vector<float> samples = voice(lengths[l]);
            std::vector<double> a, b;
            Cell& cell = cells[busy][l];
            for (int r = 0; r < repetitions; ++r) {
                // The side that goes first alternates.
                if (r % 2) {
                    b.push_back(bare(samples));
                    a.push_back(ours(samples, cell.chosen));
                } else {
                    a.push_back(ours(samples, cell.chosen));
                    b.push_back(bare(samples));
                }
            }
            cell.ours = median(a);
            cell.every_core = median(b);
            std::string chosen;
            for (int n : cell.chosen) chosen += (chosen.empty() ? "" : ",") + std::to_string(n);
            std::printf("  %.0f s of speech: ours %.2f s (threads %s), every core %.2f s, ours/every core %.2f\n",
                        lengths[l], cell.ours, chosen.c_str(), cell.every_core, cell.ours / cell.every_core);
            std::fflush(stdout);
        }
    }
    for (int l = 0; l < 2; ++l) {
        const double found = cells[0][l].ours / cells[0][l].every_core;
        const double busy = cells[1][l].ours / cells[1][l].every_core;
        std::printf("%.0f s: busy ours/every core %.2f (goal at most %.2f) %s; as found %.2f (goal at most %.2f) %s; "
                    "ours busy/as found %.2f\n",
                    lengths[l], busy, kBusyGoal, busy <= kBusyGoal ? "met" : "NOT MET", found, kFoundGoal,
                    found <= kFoundGoal ? "met" : "NOT MET", cells[1][l].ours / cells[0][l].ours);
    }
    whisper_free(reference);
    return 0;
}
