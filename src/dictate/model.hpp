// The shipped speech model, loaded at most once per run of the application and freed at its end
// (`release_model`), and local recognition with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <whisper.h>

#include "base/json_write.hpp"
#include "base/result.hpp"
#include "host/app.hpp"

namespace tw::dictate {

inline constexpr const char* kModelResource = "resources/ggml-base.en.bin";

struct ModelStatus {
    bool available = false;
    bool loaded = false;
    std::optional<std::string> path;
    std::optional<uint64_t> size_bytes;

    static constexpr auto json_fields() {
        using M = ModelStatus;
        return std::tuple{json::field("available", &M::available), json::field("loaded", &M::loaded),
                          json::field("path", &M::path), json::field("size_bytes", &M::size_bytes)};
    }
};

struct TranscribeResult {
    std::string text;
    uint64_t audio_duration_ms = 0;
    uint64_t inference_ms = 0;
    uint64_t samples = 0;

    static constexpr auto json_fields() {
        using T = TranscribeResult;
        return std::tuple{json::field("text", &T::text), json::field("audio_duration_ms", &T::audio_duration_ms),
                          json::field("inference_ms", &T::inference_ms), json::field("samples", &T::samples)};
    }
};

Result<std::filesystem::path> resolve_model_path(const host::AppHandle& app);
// Loads the model unless one is loaded; the path of the loaded model, or an error text. Blocking.
Result<std::string> load_model(const std::filesystem::path& path);
bool model_loaded();
// The application's end: waits for a recognition under way, then frees the loaded model (none is loaded
// afterwards). The program's owner does it after the recordings are finished and before the runtime goes.
void release_model();
ModelStatus dictate_model_status(const host::AppHandle& app);

// Recognises 16 kHz mono samples with the loaded model; the filtered text. Blocking.
Result<std::string> transcribe(std::span<const float> samples);
// The text trimmed, or empty when it is one of the known non-speech outputs.
std::string filter_non_speech(std::string_view text);
// The vocabulary prompt every recognition gives the model.
extern const char* const kRecognitionPrompt;
// The parameters of one recognition (greedy, one candidate, the prompt, English, quiet).
whisper_full_params recognition_params(int32_t threads);
// The context parameters the model is opened with (no GPU, no flash attention).
whisper_context_params model_context_params();
// Physical cores of the processors this process may use, 1 to 8: the most threads a recognition takes.
int32_t recognition_threads();
// The threads one recognition takes now: the processors nothing else wants at the moment, 2 (or `most` when
// smaller) to `most`.
int32_t threads_for_recognition(int32_t most);
// "1.25s", "80ms", "12.5µs", "900ns".
std::string elapsed_text(std::chrono::nanoseconds d);

}  // namespace tw::dictate
