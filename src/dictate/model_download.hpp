// The speech model's download on first use: from the configured https address into the user's data folder
// (<app data>/models), resumed with a range request after a cut, verified against the pinned SHA-256 and only
// then renamed into place, where the model lookup finds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.hpp"
#include "base/result.hpp"

namespace tw::dictate {

inline constexpr const char* kModelFileName = "ggml-base.en.bin";
// The most a download may bring: the base model is about 148 MB.
inline constexpr uint64_t kModelSizeLimit = 512ull << 20;

// The address and the file's SHA-256 (hexadecimal): the build's settings (config/service.env), or, in a build
// that honours the test settings, TALLOWICK_SPEECH_MODEL_URL and TALLOWICK_SPEECH_MODEL_SHA256 when set and
// not empty.
struct ModelSource {
    std::string url;
    std::string sha256;
};
ModelSource model_source();

// <app data>/models, and the verified model in it.
Result<std::filesystem::path> model_download_dir();
Result<std::filesystem::path> downloaded_model_path();

struct DownloadProgress {
    uint64_t received = 0;          // bytes in the file so far, a resumed part included
    std::optional<uint64_t> total;  // the whole file's size once the server has announced it

    static constexpr auto json_fields() {
        using P = DownloadProgress;
        return std::tuple{json::field("received", &P::received), json::field("total", &P::total)};
    }
};

struct ModelDownload {
    std::filesystem::path folder;  // the model goes to folder / kModelFileName, by way of ".part"
    ModelSource source;
    uint64_t size_limit = kModelSizeLimit;
    std::vector<std::string> extra_trust_anchors_pem;  // beside the system's (and SSL_CERT_FILE's)
    std::chrono::milliseconds timeout{30'000};         // connecting, then each read
    std::string user_agent = "tallowick";
};

// Downloads, verifies and moves the model into place; the model's path. Blocking. Progress is reported at the
// start, every 256 KiB and at the end. Fails with "Speech model download failed: " and the reason; the
// partial file stays only when the server takes range requests and the failure was the transfer's (a later
// call resumes it), never after a checksum mismatch, a file over the size limit or a write that failed.
Result<std::filesystem::path> download_model(const ModelDownload& d,
                                             const std::function<void(const DownloadProgress&)>& progress);

}  // namespace tw::dictate
