#include "recording/recovery.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "recording/screen_log.hpp"
#include "recording/system_audio_log.hpp"
#include "recording/wav_repair.hpp"

namespace tw::recording {

namespace fs = std::filesystem;

namespace {

enum class Kind { Screen, SystemAudio, Microphone };

// Each recorder's log line: the screen and system-audio recorders' tags; the microphone recorder's lines have
// none and start with "Recording".
void log_for(Kind kind, const std::string& text) {
    switch (kind) {
        case Kind::Screen:
            return log_screen(text);
        case Kind::SystemAudio:
            return log_system_audio(text);
        case Kind::Microphone:
            log_line("", "Recording " + text);
            return;
    }
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::optional<Kind> kind_of(const std::string& name, const std::string& ext) {
    if (ext == ".mp4") {
        if (starts_with(name, "screen_recording_")) return Kind::Screen;
        if (starts_with(name, "system_audio_")) return Kind::SystemAudio;
    } else if (ext == ".wav") {
        if (starts_with(name, "system_audio_")) return Kind::SystemAudio;
        if (starts_with(name, "recording_")) return Kind::Microphone;
    }
    return std::nullopt;
}

bool repair_mp4(Kind kind, const fs::path& path, platform::EncoderFactory& encoders) {
    auto outcome = encoders.repair_unfinished(path);
    if (!outcome) {
        log_for(kind, "could not repair the unfinished recording " + path.string() + ": " + outcome.error());
        return false;
    }
    if (!outcome->repaired) return false;
    std::string text = "repaired the unfinished recording " + path.string();
    if (outcome->remuxed)
        text += fmt::format(": {:.1f} s kept", outcome->seconds);
    else
        text += ": kept in its fragmented form (" + outcome->note + ")";
    if (outcome->bytes_dropped)
        text += fmt::format(", {} bytes of a fragment cut off", outcome->bytes_dropped);
    log_for(kind, text);
    return true;
}

bool repair_wav(Kind kind, const fs::path& path) {
    auto outcome = repair_wav_header(path);
    if (!outcome) {
        log_for(kind, "could not repair the unfinished recording " + path.string() + ": " + outcome.error());
        return false;
    }
    if (!outcome->repaired) return false;
    log_for(kind, fmt::format("repaired the unfinished recording {}: {:.1f} s kept", path.string(),
                              outcome->seconds));
    return true;
}

}  // namespace

size_t repair_unfinished_recordings(const fs::path& folder, platform::EncoderFactory& encoders,
                                    fs::file_time_type since) {
    size_t repaired = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const auto kind = kind_of(path.filename().string(), path.extension().string());
        if (!kind) continue;
        std::error_code e;
        if (!fs::is_regular_file(fs::symlink_status(path, e))) continue;
        // A file written since this process started belongs to a recording it is making.
        const auto changed = fs::last_write_time(path, e);
        if (e || changed >= since) continue;
        if (path.extension() == ".mp4" ? repair_mp4(*kind, path, encoders) : repair_wav(*kind, path))
            ++repaired;
    }
    return repaired;
}

}  // namespace tw::recording
