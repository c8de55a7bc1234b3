#include "dictate/model.hpp"

#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/poisonable.hpp"
#include "base/text.hpp"
#include "dictate/model_download.hpp"

namespace tw::dictate {

namespace {

constexpr std::string_view kWhisperTag = "[dictate/whisper]";

struct WhisperModel {
    whisper_context* context = nullptr;
    std::string path;
    int32_t threads = 1;
};

// The set-once cell: filled by the first load that completes, never emptied.
std::atomic<WhisperModel*> g_model{nullptr};
Poisonable<int>& context_lock() {
    static Poisonable<int> lock;
    return lock;
}

constexpr float kSilenceThreshold = 0.00562f;
constexpr double kSampleRate = 16000.0;
}  // namespace

const char* const kRecognitionPrompt =
    "Transcribe spoken English clearly. Common terms: TypeScript, JavaScript, React, Next.js, Tailwind, Expo, async, "
    "await, const, function, return, useState, useEffect, useCallback, useMemo, className, onClick, Tallowick, "
    "Corvane, Claude, Cursor, Windsurf, ChatGPT, Copilot, Cline, Hono, Bun, Drizzle, BullMQ, Redis, PostgreSQL, "
    "Tauri, npm, Docker, Railway, GitHub, OAuth, JWT, REST, WebSocket, \xe2\x8c\x98V, Cmd+V, Ctrl+V.";

whisper_full_params recognition_params(int32_t threads) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.n_threads = threads;
    p.language = "en";
    p.initial_prompt = kRecognitionPrompt;
    p.translate = false;
    p.no_context = true;
    p.single_segment = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.suppress_blank = true;
    p.suppress_nst = true;
    p.temperature = 0.0f;
    return p;
}

whisper_context_params model_context_params() {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    return params;
}

namespace {

// The library reads a file without its header fields unchecked; such a file is no model.
bool has_model_header(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint32_t magic = 0;
    int32_t hparams[11] = {};
    in.read(reinterpret_cast<char*>(&magic), sizeof magic);
    in.read(reinterpret_cast<char*>(hparams), sizeof hparams);
    if (!in || magic != 0x67676d6c) return false;
    return std::all_of(std::begin(hparams), std::end(hparams), [](int32_t v) { return v >= 0; });
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

std::string elapsed_text(std::chrono::nanoseconds d) {
    auto ns = static_cast<uint64_t>(std::max<int64_t>(0, d.count()));
    auto render = [](uint64_t whole, uint64_t frac, int digits, const char* unit) {
        std::string s = std::to_string(whole);
        if (frac) {
            std::string f = std::to_string(frac);
            f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
            while (!f.empty() && f.back() == '0') f.pop_back();
            s += "." + f;
        }
        return s + unit;
    };
    if (ns >= 1'000'000'000) return render(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return render(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return render(ns / 1'000, ns % 1'000, 3, "\xc2\xb5s");
    return std::to_string(ns) + "ns";
}

namespace {

// The processors this process may run on (its affinity mask); all of them when the mask cannot be read.
std::vector<unsigned> usable_cpus() {
    std::vector<unsigned> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    if (cpus.empty())
        for (unsigned cpu = 0; cpu < std::max(std::thread::hardware_concurrency(), 1u); ++cpu) cpus.push_back(cpu);
    return cpus;
}

// The threads of the whole machine that run or wait to run now (the fourth field of /proc/loadavg,
// "running/total"), the calling one among them; nullopt when it cannot be read.
std::optional<int> runnable_threads() {
    std::ifstream in("/proc/loadavg");
    double one, five, fifteen;
    int running = 0;
    char slash = 0;
    if (!(in >> one >> five >> fifteen >> running >> slash) || slash != '/') return std::nullopt;
    return running;
}

}  // namespace

int32_t recognition_threads() {
    // Physical cores among the processors this process may use: distinct (package, core) pairs in the kernel's
    // topology.
    std::set<std::pair<int, int>> cores;
    const std::vector<unsigned> cpus = usable_cpus();
    for (unsigned cpu : cpus) {
        std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::ifstream pkg(base + "physical_package_id"), core(base + "core_id");
        int p, c;
        if (pkg >> p && core >> c) cores.insert({p, c});
    }
    int64_t count = cores.empty() ? static_cast<int64_t>(cpus.size()) : static_cast<int64_t>(cores.size());
    return static_cast<int32_t>(std::clamp<int64_t>(count, 1, 8));
}

int32_t threads_for_recognition(int32_t most) {
    // The library's threads meet at the end of every step of the model and wait there for one another, spinning:
    // one that finds no free processor holds up all the others until the scheduler comes to it. On a busy
    // machine every core's worth of threads then took recognition from half a second to twelve (1 s of speech,
    // load 48 on 8 cores). So a recognition takes the processors that nothing else wants now, at most `most`:
    // those this process may use less the other threads that run or wait to run, counted in a few looks a
    // millisecond apart. It takes two at least: with every processor taken, two threads (two shares of the
    // machine) beat one and every larger count (1 s on the base-size model at loads of 40 and 50 on 8 cores:
    // 12 and 39 s with 2, 16 and 51 s with 1, 38 and 113 s with 4, 87 and 148 s with 8);
    // bench/recognition_load_bench.cpp measures the choice.
    constexpr int kLooks = 4;
    int seen = 0, sum = 0;
    for (int look = 0; look < kLooks; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (auto running = runnable_threads()) {
            sum += *running - 1;  // less this thread
            ++seen;
        }
    }
    most = std::max(most, 1);
    if (seen == 0) return most;
    const int others = (sum + seen / 2) / seen;
    const int free = static_cast<int>(usable_cpus().size()) - others;
    return std::clamp(free, std::min(2, most), most);
}

Result<std::filesystem::path> resolve_model_path(const host::AppHandle& app) {
    // The shipped model first, then the one downloaded into the data folder (there only once verified); with
    // neither, the shipped one's path, so that the errors name where it was looked for first.
    std::error_code ec;
    auto shipped = app.resolve_resource(kModelResource);
    if (shipped && std::filesystem::exists(*shipped, ec)) return shipped;
    if (auto downloaded = downloaded_model_path(); downloaded && std::filesystem::exists(*downloaded, ec))
        return downloaded;
    if (!shipped) return err("Failed to resolve whisper model resource: " + shipped.error());
    return shipped;
}

bool model_loaded() { return g_model.load() != nullptr; }

void release_model() {
    auto lock = context_lock().lock();
    WhisperModel* model = g_model.exchange(nullptr);
    if (!model) return;
    whisper_free(model->context);
    delete model;
}

Result<std::string> load_model(const std::filesystem::path& path) {
    if (auto* m = g_model.load()) return m->path;
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(path, ec))
        return err("Whisper model file not found at " + path.string() + ". Did the bundle ship correctly?");
    std::string text = path.string();
    if (utf8_lossy(text) != text) return err("Model path contains non-UTF8 characters");
    // Written as far as a NUL, which the load refuses below.
    log_line(kWhisperTag, std::string("loading model from ") + text.c_str());
    auto t0 = std::chrono::steady_clock::now();
    if (auto nul = text.find('\0'); nul != std::string::npos)
        return err("Failed to load whisper model: A null byte was detected in a user-provided string. Index: " +
                   std::to_string(nul));
    if (!has_model_header(text)) return err("Failed to load whisper model: Failed to create a new whisper context.");
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(text.c_str(), model_context_params());
    if (!ctx) return err("Failed to load whisper model: Failed to create a new whisper context.");
    int32_t threads = recognition_threads();
    log_line(kWhisperTag, "model loaded in " + elapsed_text(std::chrono::steady_clock::now() - t0) + " (" +
                              std::to_string(threads) + " threads)");
    auto* model = new WhisperModel{ctx, text, threads};
    WhisperModel* expected = nullptr;
    if (!g_model.compare_exchange_strong(expected, model)) {
        whisper_free(ctx);
        delete model;
    }
    return text;
}

ModelStatus dictate_model_status(const host::AppHandle& app) {
    auto path = resolve_model_path(app);
    if (!path) {
        log_line("[dictate]", "resolve_model_path failed: " + path.error());
        return ModelStatus{};
    }
    ModelStatus s;
    std::error_code ec;
    s.available = std::filesystem::exists(*path, ec) && !ec;
    auto size = std::filesystem::file_size(*path, ec);
    if (!ec) s.size_bytes = size;
    s.loaded = model_loaded();
    s.path = utf8_lossy(path->string());
    return s;
}

std::string filter_non_speech(std::string_view text) {
    static const char* const fillers[] = {"[BLANK_AUDIO]", "[ Silence ]",  "[silence]",
                                          "(silence)",     "[Music]",      "(music)",
                                          "[ Music ]",     "Thanks for watching!", "Thank you for watching.",
                                          "Subscribe!",    "you",          "."};
    std::string_view t = trim_unicode(text);
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const char* f : fillers) {
        std::string_view fv = f;
        if (fv.size() == t.size() &&
            std::equal(fv.begin(), fv.end(), t.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
            return {};
    }
    return std::string(t);
}

namespace {

// One recognition on a state of its own, freed on every way out; the segments' texts joined.
Result<std::string> recognise(whisper_context* context, const whisper_full_params& p, std::span<const float> samples) {
    whisper_state* state = whisper_init_state(context);
    if (!state) return err("Failed to create whisper state: Failed to create a new whisper context.");
    struct FreeState {
        whisper_state* state;
        ~FreeState() {
            if (state) whisper_free_state(state);
        }
    } owned{state};
    int rc = whisper_full_with_state(context, state, p, samples.data(), static_cast<int>(samples.size()));
    if (rc != 0) {
        // On a failed cache allocation (-7) the library has freed the state itself.
        if (rc == -7) owned.state = nullptr;
        std::string why = rc == -1  ? "Failed to calculate the spectrogram for some reason."
                          : rc == 7 ? "Failed to run the encoder."
                          : rc == 8 ? "Failed to run the decoder."
                                    : "Generic whisper error. Varies depending on the function. Error code: " +
                                          std::to_string(rc);
        return err("Whisper inference failed: " + why);
    }
    std::string joined;
    int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i)
        if (const char* seg = whisper_full_get_segment_text_from_state(state, i)) joined += utf8_lossy(seg);
    return joined;
}

}  // namespace

Result<std::string> transcribe(std::span<const float> samples) {
    WhisperModel* model = g_model.load();
    if (!model) return err("Whisper model not loaded — call load_model() first");
    if (samples.empty()) return std::string();
    float peak = 0.0f;
    for (float v : samples)
        if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
    if (peak < kSilenceThreshold) {
        log_line(kWhisperTag, "skipping inference — silent input (max_abs=" + fixed(peak, 5) + ")");
        return std::string();
    }
    double seconds = static_cast<double>(samples.size()) / kSampleRate;
    if (seconds < 0.1) {
        log_line(kWhisperTag, "skipping inference — too short (" + fixed(seconds, 2) + "s)");
        return std::string();
    }
    auto t0 = std::chrono::steady_clock::now();
    Result<std::string> joined = err("");
    // A failure that unwinds out of the library is handed on only after the lock is released: it ends this
    // recognition, not every later one.
    std::exception_ptr thrown;
    {
        auto lock = context_lock().lock();
        if (!lock) return err("Whisper context mutex poisoned: " + lock.error());
        // Read again under the lock, which `release_model` holds while it frees the model.
        model = g_model.load();
        if (!model) return err("Whisper model not loaded — call load_model() first");
        whisper_full_params p = recognition_params(threads_for_recognition(model->threads));
        try {
            joined = recognise(model->context, p, samples);
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    if (thrown) std::rethrow_exception(thrown);
    if (!joined) return joined;
    std::string text = filter_non_speech(*joined);
    log_line(kWhisperTag, fixed(seconds, 2) + "s audio \u2192 " + debug_quoted(text) + " in " +
                              elapsed_text(std::chrono::steady_clock::now() - t0));
    return text;
}

}  // namespace tw::dictate
