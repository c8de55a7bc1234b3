// Local dictation on the synthetic speech model of base size (512 wide, 6 + 6 layers), so that recognition
// costs what it costs with the shipped model:
//
// - stop to paste: dictate_stop_and_paste on the simulated desktop after five seconds of speech fed into the
//   simulated microphone, less the command's fixed waits, against whisper_full_with_state on a fresh state of
//   a context loaded beforehand, on the same 16 kHz buffer with the same parameters;
// - whole transcriptions: a process of ours that loads the model, reads a speech WAV and transcribes it,
//   against whisper.cpp's own command-line program as its makers ship it, on the same file, model, parameters
//   and thread count; and, to tell our library build's share from the rest, against the same program built on
//   our build of the library. Every side loads the model; each is timed from the spawn to the exit.
//
// Every run is one iteration; the repetitions of all four benchmarks are interleaved, and the ratios are
// those of the medians. The speech is made with espeak-ng and sox at run time.
//
//   tw_dictation_bench [--runs N (default 11)] [benchmark flags]
//   tw_dictation_bench --transcribe MODEL WAV    (the process of ours that the second pair times)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "dictate/capture.hpp"
#include "dictate/model.hpp"
#include "dictate/resample.hpp"
#include "sim/microphone.hpp"
#include "test_app.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Repetitions of each benchmark (--runs N: at least 2, so that the medians are reported).
int repetitions = 11;
constexpr uint32_t kDeviceRate = 48000;
constexpr size_t kCaptureFrames = 5 * kDeviceRate;
constexpr size_t kBufferFrames = kDeviceRate / 100;
// What dictate_stop_and_paste sleeps whatever the work: the pause after stopping the device (capture.cpp) and
// the wait before the paste chord (paste.cpp).
constexpr double kStopPauseSeconds = 0.020;
constexpr double kPasteWaitSeconds = 0.080;
constexpr const char* kSpeechText =
    "hello world, this is a dictation of five seconds into the focused window";

const char* const kPrompt = tw::dictate::kRecognitionPrompt;

whisper_full_params recognition_params() { return tw::dictate::recognition_params(tw::dictate::recognition_threads()); }

whisper_context* load_context(const std::string& model) {
    whisper_context_params params = tw::dictate::model_context_params();
    return whisper_init_from_file_with_params_no_state(model.c_str(), params);
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t start = s.find_first_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : s.substr(start);
}

// The folder of this run's files, removed at exit.
struct Workspace {
    fs::path dir;
    Workspace() {
        std::string tmpl = (fs::temp_directory_path() / "tw-dictation-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) dir = tmpl;
    }
    ~Workspace() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// Five seconds of synthesised speech as a 16-bit mono WAV at the rate; nothing without espeak-ng and sox.
std::optional<fs::path> speech_wav(uint32_t rate) {
    if (std::system("command -v espeak-ng > /dev/null && command -v sox > /dev/null") != 0)
        return std::nullopt;
    const fs::path raw = workspace().dir / "speech-raw.wav";
    const fs::path out = workspace().dir / ("speech-" + std::to_string(rate) + ".wav");
    const std::string cmd = "espeak-ng -w " + quoted(raw.string()) + " " + quoted(kSpeechText) +
                            " && sox -V1 " + quoted(raw.string()) + " -r " + std::to_string(rate) +
                            " -c 1 -b 16 " + quoted(out.string()) + " pad 0 5 trim 0 5";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return out;
}

// A process run to its end with its output in files; its wall time, or nothing when it failed.
std::optional<double> run_process(const std::vector<std::string>& args, const fs::path& out,
                                  const fs::path& err) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    const double elapsed = seconds_since(t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return elapsed;
}

// ---------------------------------------------------------------- stop to paste

// The assembled application on a simulated desktop with a focused editor and a manually paced 48 kHz
// microphone playing the capture, the model loaded, and a reference context of the same model.
struct StopToPaste {
    std::shared_ptr<const tw::platform::sim::AudioClip> capture;
    bool speech = false;
    std::shared_ptr<tw::platform::sim::SimMicrophone> microphone;
    std::unique_ptr<tw::testing::TestApp> app;
    whisper_context* reference = nullptr;
    std::vector<float> buffer_16k;  // what the command recognises, converted the same way
    std::vector<double> outside;    // seconds of each timed command outside its recognition
    std::string our_text, reference_text;
    std::string failure;

    StopToPaste() {
        auto samples = std::vector<float>(kCaptureFrames, 0.0f);
        if (auto wav = speech_wav(kDeviceRate)) {
            auto clip = tw::platform::sim::read_wav(*wav);
            if (!clip || clip->sample_rate != kDeviceRate || clip->channels != 1) {
                failure = "the speech WAV could not be read";
                return;
            }
            std::copy_n(clip->samples.begin(), std::min(clip->samples.size(), kCaptureFrames),
                        samples.begin());
            speech = true;
        } else {
            // A 440 Hz tone in place of the speech, the same in every run.
            for (size_t n = 0; n < samples.size(); ++n)
                samples[n] = static_cast<float>(
                    0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(n) / kDeviceRate));
        }
        capture = std::make_shared<const tw::platform::sim::AudioClip>(
            tw::platform::sim::AudioClip{kDeviceRate, 1, samples});
        auto converted = tw::dictate::resample_to_16k(samples, kDeviceRate);
        if (!converted) {
            failure = converted.error();
            return;
        }
        buffer_16k = std::move(*converted);

        tw::platform::sim::World world = tw::platform::sim::default_world();
        world.clipboard->set("copied before");
        tw::platform::sim::SimWindow editor;
        editor.title = u"Notes - Editor";
        editor.process = "notepad.exe";
        editor.pid = 4242;
        world.windows->focus(world.windows->add(editor));
        tw::platform::sim::MicrophoneSettings mic;
        mic.config = {1, kDeviceRate, tw::platform::SampleFormat::F32};
        mic.source = tw::platform::sim::MicSource::of_clip(capture, false);
        mic.pacing = tw::platform::sim::Pacing::Manual;
        microphone = world.audio->microphone();
        if (auto configured = microphone->configure(mic); !configured) {
            failure = "microphone: " + configured.error();
            return;
        }
        app = std::make_unique<tw::testing::TestApp>(std::move(world));
        if (auto warm = app->call("dictate_warmup_model"); !warm.ok) {
            failure = "dictate_warmup_model: " + warm.json;
            return;
        }
        reference = load_context(TW_BENCH_MODEL);
        if (!reference) {
            failure = "whisper.cpp could not load " + std::string(TW_BENCH_MODEL);
            return;
        }
        // One untimed run of each.
        if (!ours() || !bare()) return;
    }
    ~StopToPaste() {
        app.reset();
        if (reference) whisper_free(reference);
    }

    // Starts a dictation, feeds the capture in 10 ms buffers, and times the stop-and-paste command less its
    // fixed waits.
    std::optional<double> ours() {
        if (auto started = app->call("dictate_start"); !started.ok) {
            failure = "dictate_start: " + started.json;
            return std::nullopt;
        }
        for (size_t fed = 0; fed < kCaptureFrames; fed += kBufferFrames)
            if (microphone->feed(kBufferFrames) != 1) {
                failure = "the microphone stream is not playing";
                return std::nullopt;
            }
        const auto t0 = Clock::now();
        const auto answer = app->call("dictate_stop_and_paste");
        const double elapsed = seconds_since(t0);
        const auto result = nlohmann::json::parse(answer.json, nullptr, false);
        // Without a paste the command skips the paste wait, and the subtraction would be wrong.
        if (!answer.ok || !result.is_object() || result["paste"]["pasted"] != true) {
            failure = "dictate_stop_and_paste: " + answer.json;
            return std::nullopt;
        }
        our_text = result["transcribe"]["text"].get<std::string>();
        // What the command spends outside the recognition, which its own result times.
        outside.push_back(elapsed - kStopPauseSeconds - kPasteWaitSeconds -
                          result["transcribe"]["inference_ms"].get<double>() / 1000.0);
        return elapsed - kStopPauseSeconds - kPasteWaitSeconds;
    }

    // A fresh state, the library's recognition of the buffer and its text, the state freed.
    std::optional<double> bare() {
        const whisper_full_params params = recognition_params();
        const auto t0 = Clock::now();
        whisper_state* state = whisper_init_state(reference);
        if (!state) {
            failure = "whisper_init_state failed";
            return std::nullopt;
        }
        const int rc = whisper_full_with_state(reference, state, params, buffer_16k.data(),
                                               static_cast<int>(buffer_16k.size()));
        std::string text;
        if (rc == 0)
            for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i)
                text += whisper_full_get_segment_text_from_state(state, i);
        whisper_free_state(state);
        const double elapsed = seconds_since(t0);
        if (rc != 0) {
            failure = "whisper_full_with_state: " + std::to_string(rc);
            return std::nullopt;
        }
        reference_text = trimmed(text);
        return elapsed;
    }
};

StopToPaste& stop_to_paste() {
    static StopToPaste s;
    return s;
}

// One run of the fixture's a timed iteration; the benchmark fails with the fixture's reason when it cannot
// run.
template <class Fixture>
void timed(benchmark::State& state, Fixture& fixture, std::optional<double> (Fixture::*run)()) {
    for (auto _ : state) {
        std::optional<double> seconds;
        if (fixture.failure.empty()) seconds = (fixture.*run)();
        if (!seconds) {
            state.SkipWithError(fixture.failure.c_str());
            break;
        }
        state.SetIterationTime(*seconds);
    }
}

void BM_stop_and_paste(benchmark::State& state) {
    timed(state, stop_to_paste(), &StopToPaste::ours);
}

void BM_bare_whisper_full(benchmark::State& state) {
    timed(state, stop_to_paste(), &StopToPaste::bare);
}

// ---------------------------------------------------------------- whole transcriptions

// Arguments of whisper-cli that give its recognition the parameters of ours.
std::vector<std::string> cli_args(const char* program, const fs::path& wav) {
    std::vector<std::string> args{program, "-m", TW_BENCH_MODEL, "-f", wav.string()};
    args.insert(args.end(), {"-t", std::to_string(tw::dictate::recognition_threads()), "-l", "en"});
    args.insert(args.end(), {"-bo", "1", "-bs", "1", "--prompt", kPrompt, "-sns", "-nfa", "-ng"});
    return args;
}

struct WholeRuns {
    fs::path wav;
    std::string self;
    std::string our_text, cli_text, cli_ours_text;
    std::string failure;

    WholeRuns() {
        std::error_code ec;
        self = fs::read_symlink("/proc/self/exe", ec).string();
        if (ec) {
            failure = "no path of this program";
            return;
        }
        for (auto [program, target] : {std::pair{TW_WHISPER_CLI, "whisper_cli"}, {TW_WHISPER_CLI_OURS, "whisper_cli_ours"}})
            if (!fs::exists(program)) {
                failure = "no whisper-cli at " + std::string(program) + " (target " + target + ")";
                return;
            }
        auto made = speech_wav(16000);
        if (!made) {
            failure = "needs espeak-ng and sox for the speech WAV";
            return;
        }
        wav = *made;
        // One untimed run of each, so that both find the model and the programs in the page cache.
        if (!ours() || !cli() || !cli_ours()) return;
    }

    std::optional<double> run(const std::vector<std::string>& args, const char* name, std::string& text) {
        const fs::path out = workspace().dir / (std::string(name) + ".out");
        const fs::path err = workspace().dir / (std::string(name) + ".err");
        auto seconds = run_process(args, out, err);
        if (!seconds) {
            failure = std::string(name) + " failed: " + trimmed(read_file(err)).substr(0, 400);
            return std::nullopt;
        }
        text = trimmed(read_file(out));
        return seconds;
    }
    std::optional<double> ours() {
        return run({self, "--transcribe", TW_BENCH_MODEL, wav.string()}, "ours", our_text);
    }
    std::optional<double> cli() { return run(cli_args(TW_WHISPER_CLI, wav), "whisper-cli", cli_text); }
    std::optional<double> cli_ours() {
        return run(cli_args(TW_WHISPER_CLI_OURS, wav), "whisper-cli-ours", cli_ours_text);
    }
};

WholeRuns& whole_runs() {
    static WholeRuns w;
    return w;
}

void BM_our_transcribe_process(benchmark::State& state) {
    timed(state, whole_runs(), &WholeRuns::ours);
}

void BM_whisper_cli_process(benchmark::State& state) {
    timed(state, whole_runs(), &WholeRuns::cli);
}

void BM_whisper_cli_on_our_library_process(benchmark::State& state) {
    timed(state, whole_runs(), &WholeRuns::cli_ours);
}

void register_benchmarks() {
    for (auto [name, fn] : {std::pair{"BM_stop_and_paste", &BM_stop_and_paste},
                            std::pair{"BM_bare_whisper_full", &BM_bare_whisper_full},
                            std::pair{"BM_our_transcribe_process", &BM_our_transcribe_process},
                            std::pair{"BM_whisper_cli_process", &BM_whisper_cli_process},
                            std::pair{"BM_whisper_cli_on_our_library_process", &BM_whisper_cli_on_our_library_process}})
        benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly();
}

// The process of ours that the second pair times: the model loaded, the WAV read and brought to 16 kHz mono,
// and its transcription written on standard output.
int transcribe_file(const char* model, const char* wav) {
    if (auto loaded = tw::dictate::load_model(model); !loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return 1;
    }
    auto clip = tw::platform::sim::read_wav(wav);
    if (!clip) {
        std::fprintf(stderr, "%s\n", clip.error().c_str());
        return 1;
    }
    auto mono = tw::dictate::downmix_to_mono(std::move(clip->samples), clip->channels);
    auto samples = tw::dictate::resample_to_16k(std::move(mono.samples), clip->sample_rate);
    if (!samples) {
        std::fprintf(stderr, "%s\n", samples.error().c_str());
        return 1;
    }
    auto text = tw::dictate::transcribe(*samples);
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return 1;
    }
    std::printf("%s\n", text->c_str());
    return 0;
}

// The median of the benchmark's repetitions as the reporter kept it; 0 when it did not run.
double median(const tw::bench::KeepingReporter& reporter, const std::string& name) {
    for (const auto& [key, value] : reporter.times)
        if (key.starts_with(name + "/") && key.ends_with("_median")) return value;
    return 0.0;
}

void silent_log(ggml_log_level, const char*, void*) {}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--transcribe") return transcribe_file(argv[2], argv[3]);

    if (!fs::exists(TW_BENCH_MODEL)) {
        std::printf("no model at %s: build the target tw_test_model_base\n", TW_BENCH_MODEL);
        return 0;
    }
    if (workspace().dir.empty()) {
        std::printf("no temporary folder\n");
        return 0;
    }
    // The application resolves its model in the resource folder.
    fs::create_directories(workspace().dir / "resources");
    fs::create_symlink(TW_BENCH_MODEL, workspace().dir / "resources" / "ggml-base.en.bin");
    ::setenv("TALLOWICK_RESOURCE_DIR", workspace().dir.c_str(), 1);
    // The library's own log, the same for both sides, stays out of the report.
    whisper_log_set(silent_log, nullptr);

    // Repetitions interleaved unless the command line says otherwise.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--runs" && i + 1 < argc)
            repetitions = std::max(2, std::atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    register_benchmarks();
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    tw::bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const int threads = tw::dictate::recognition_threads();
    const double ours = median(reporter, "BM_stop_and_paste");
    const double bare = median(reporter, "BM_bare_whisper_full");
    if (ours > 0 && bare > 0) {
        const auto& s = stop_to_paste();
        std::printf(
            "stop to paste, 5 s of %s at 48 kHz, %d threads, medians of %d: dictate_stop_and_paste %.0f ms "
            "(the 20 ms stop pause and the 80 ms paste wait subtracted) / bare whisper_full_with_state %.0f "
            "ms "
            "(fresh state included) = %.3f (goal <= 1.02)\n",
            s.speech ? "espeak-ng speech" : "a 440 Hz tone (no espeak-ng or sox)", threads, repetitions,
            ours, bare, ours / bare);
        std::vector<double> outside = s.outside;
        std::sort(outside.begin(), outside.end());
        if (!outside.empty())
            std::printf("  the command outside its recognition (less the fixed waits): median %.1f ms\n",
                        outside[outside.size() / 2] * 1000.0);
        std::printf("  texts: ours \"%s\", whisper_full \"%s\"\n", s.our_text.c_str(),
                    s.reference_text.c_str());
    }
    const double our_process = median(reporter, "BM_our_transcribe_process");
    const double cli_process = median(reporter, "BM_whisper_cli_process");
    const double cli_ours_process = median(reporter, "BM_whisper_cli_on_our_library_process");
    if (our_process > 0 && cli_process > 0) {
        const auto& w = whole_runs();
        std::printf(
            "whole transcription of a 5 s speech WAV (16 kHz), %d threads, medians of %d, process times with "
            "the model load on every side: ours %.0f ms / whisper-cli as shipped %.0f ms = %.3f (goal <= 0.95)\n",
            threads, repetitions, our_process, cli_process, our_process / cli_process);
        if (cli_ours_process > 0)
            std::printf("  whisper-cli on our build of the library (huge-page buffers) %.0f ms: ours / it = %.3f\n",
                        cli_ours_process, our_process / cli_ours_process);
        std::printf(
            "  whisper-cli -m MODEL -f WAV -t %d -l en -bo 1 -bs 1 --prompt PROMPT -sns -nfa -ng: -sns, -nfa "
            "and "
            "-ng set what ours sets (suppress non-speech tokens, no flash attention, CPU); -nt is left out, "
            "as it "
            "also turns off timestamp decoding, which ours does\n",
            threads);
        std::printf("  texts: ours \"%s\", whisper-cli \"%s\"\n", w.our_text.c_str(), w.cli_text.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
