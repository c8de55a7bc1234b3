// The dictation commands that wait on slow work: each runs as a task and its blocking steps on the pool.
// Every awaited step is a named variable first: GCC 12 destroys temporaries of a co_await operand twice.
#include <atomic>

#include "app/commands.hpp"
#include "base/text.hpp"
#include "dictate/capture.hpp"
#include "dictate/commands.hpp"
#include "dictate/model.hpp"
#include "dictate/model_download.hpp"

namespace tw::app::commands {

namespace {

uint64_t ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

struct StopAndPasteResult {
    dictate::TranscribeResult transcribe;
    dictate::PasteResult paste;
    static constexpr auto json_fields() {
        return std::tuple{json::field("transcribe", &StopAndPasteResult::transcribe),
                          json::field("paste", &StopAndPasteResult::paste)};
    }
};

// Decodes the arguments with `decode`; on an argument error the call is rejected and false returned.
template <class F>
bool decoded(host::Invocation& inv, F&& decode) {
    try {
        decode();
        return true;
    } catch (const host::ArgError& e) {
        inv.responder.reject_text(e.text);
        return false;
    }
}

// Resolves the shipped model and starts loading it on the pool; the resolution's error text when it fails.
Result<host::StepHandle<Result<std::string>>> start_model_load(const host::AppHandle& app) {
    auto path = dictate::resolve_model_path(app);
    if (!path) return std::move(path).take_error();
    return app.runtime().spawn_blocking([p = *path] { return dictate::load_model(p); });
}

// The text a blocking step's outcome fails with: its own error, or `prefix` and the step's failure; nothing when
// it succeeded.
template <class T>
std::optional<std::string> failure_of(const Result<Result<T>>& outcome, const char* prefix) {
    if (!outcome) return prefix + outcome.error();
    if (!*outcome) return outcome->error();
    return std::nullopt;
}

}  // namespace

host::Task dictate_stop_and_paste(host::Invocation inv) {
    Call c(inv);
    std::optional<uint64_t> restore;
    if (!decoded(inv, [&] { restore = c.arg<std::optional<uint64_t>>("restoreClipboardMs"); })) co_return;
    host::AppHandle app = c.app();
    host::Runtime& rt = app.runtime();

    dictate::ForegroundSnapshot snapshot;
    std::optional<std::chrono::steady_clock::time_point> started;
    {
        auto g = c.session().lock();
        if (!g) {
            inv.responder.reject_text(g.error());
            co_return;
        }
        if (!(*g)->snapshot) {
            inv.responder.reject_text("No active dictation session");
            co_return;
        }
        snapshot = std::move(*(*g)->snapshot);
        started = (*g)->started;
        **g = dictate::SessionData{};
    }
    auto audio = dictate::stop_and_take();
    if (!audio) {
        inv.responder.reject_text(audio.error());
        co_return;
    }
    StopAndPasteResult result;
    result.transcribe.audio_duration_ms = started ? ms_since(*started) : 0;
    result.transcribe.samples = audio->size();
    if (audio->empty()) {
        dictate::hide_hud(app);
        inv.responder.resolve(json::encode(result));
        co_return;
    }
    auto load = start_model_load(app);
    if (!load) {
        inv.responder.reject_text(load.error());
        co_return;
    }
    auto loaded = co_await *load;
    if (auto why = failure_of(loaded, "Model load task panicked: ")) {
        inv.responder.reject_text(*why);
        co_return;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto text_step = rt.spawn_blocking([samples = std::move(*audio)] { return dictate::transcribe(samples); });
    auto text = co_await text_step;
    if (auto why = failure_of(text, "Inference task panicked: ")) {
        inv.responder.reject_text(*why);
        co_return;
    }
    result.transcribe.inference_ms = ms_since(t0);
    result.transcribe.text = **text;
    if (trim_unicode(result.transcribe.text).empty()) {
        dictate::hide_hud(app);
        inv.responder.resolve(json::encode(result));
        co_return;
    }
    uint64_t delay = restore.value_or(dictate::kDefaultRestoreClipboardMs);
    auto pasted_step = rt.spawn_blocking(
        [services = dictate::paste_services(app), text = result.transcribe.text, snapshot, delay] {
            return dictate::paste_text(services, text, snapshot, delay);
        });
    auto pasted = co_await pasted_step;
    if (pasted)
        result.paste = std::move(*pasted);
    else
        result.paste.error = "paste task panicked: " + pasted.error();
    dictate::hide_hud(app);
    inv.responder.resolve(json::encode(result));
}

host::Task dictate_warmup_model(host::Invocation inv) {
    host::AppHandle app = inv.handle();
    auto load = start_model_load(app);
    if (!load) {
        inv.responder.reject_text(load.error());
        co_return;
    }
    auto loaded = co_await *load;
    if (auto why = failure_of(loaded, "Warmup task panicked: "))
        inv.responder.reject_text(*why);
    else
        inv.responder.resolve("null");
}

host::Task dictate_test_transcribe(host::Invocation inv) {
    Call c(inv);
    uint64_t seconds = 0;
    if (!decoded(inv, [&] { seconds = c.arg<uint64_t>("durationSecs"); })) co_return;
    host::AppHandle app = c.app();
    host::Runtime& rt = app.runtime();
    auto load = start_model_load(app);
    if (!load) {
        inv.responder.reject_text(load.error());
        co_return;
    }
    auto loaded = co_await *load;
    if (auto why = failure_of(loaded, "Model load task panicked: ")) {
        inv.responder.reject_text(*why);
        co_return;
    }
    if (!app.platform().audio) {
        inv.responder.reject_text("No input device available");
        co_return;
    }
    if (auto started = dictate::start_capture(*app.platform().audio); !started) {
        inv.responder.reject_text(started.error());
        co_return;
    }
    auto t0 = std::chrono::steady_clock::now();
    co_await rt.sleep_for(std::chrono::seconds(std::clamp<uint64_t>(seconds, 1, 30)));
    auto audio = dictate::stop_and_take();
    if (!audio) {
        inv.responder.reject_text(audio.error());
        co_return;
    }
    dictate::TranscribeResult result;
    result.audio_duration_ms = ms_since(t0);
    result.samples = audio->size();
    auto t1 = std::chrono::steady_clock::now();
    auto text_step = rt.spawn_blocking([samples = std::move(*audio)] { return dictate::transcribe(samples); });
    auto text = co_await text_step;
    if (auto why = failure_of(text, "Inference task panicked: ")) {
        inv.responder.reject_text(*why);
        co_return;
    }
    result.inference_ms = ms_since(t1);
    result.text = **text;
    inv.responder.resolve(json::encode(result));
}

namespace {

// One download at a time in the process: a second call while one runs is refused.
std::atomic<bool> g_model_downloading{false};

struct DownloadClaim {
    bool held = !g_model_downloading.exchange(true);
    ~DownloadClaim() {
        if (held) g_model_downloading.store(false);
    }
};

}  // namespace

host::Task dictate_model_download(host::Invocation inv) {
    Call c(inv);
    std::optional<uint32_t> channel;
    if (!decoded(inv, [&] { channel = c.arg<std::optional<uint32_t>>("onProgress"); })) co_return;
    host::AppHandle app = c.app();
    if (auto status = dictate::dictate_model_status(app); status.available) {
        inv.responder.resolve(json::encode(status));
        co_return;
    }
    DownloadClaim claim;
    if (!claim.held) {
        inv.responder.reject_text(kModelDownloadRunning);
        co_return;
    }
    auto folder = dictate::model_download_dir();
    if (!folder) {
        inv.responder.reject_text("Speech model download failed: " + folder.error());
        co_return;
    }
    dictate::ModelDownload download;
    download.folder = *folder;
    download.source = dictate::model_source();
    download.user_agent =
        app.context().package.package_name + "/" + app.context().package.version.to_string();
    auto step = app.runtime().spawn_blocking([download, window = inv.window, channel]() mutable {
        return dictate::download_model(download, [&](const dictate::DownloadProgress& p) {
            if (channel) (void)window.send_to_callback(*channel, json::encode(p));
        });
    });
    auto downloaded = co_await step;
    if (auto why = failure_of(downloaded, "Speech model download failed: "))
        inv.responder.reject_text(*why);
    else
        inv.responder.resolve(json::encode(dictate::dictate_model_status(app)));
}

Result<dictate::ModelStatus> dictate_model_status(const Call& c) { return dictate::dictate_model_status(c.app()); }

}  // namespace tw::app::commands
