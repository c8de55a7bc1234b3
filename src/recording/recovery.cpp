#include "recording/recovery.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "recording/file_names.hpp"
#include "recording/system_audio.hpp"
#include "recording/screen_log.hpp"
#include "recording/system_audio_log.hpp"
#include "recording/wav.hpp"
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
bool ends_with(const std::string& s, const char* suffix) {
    const std::string_view x(suffix);
    return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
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

// A side file of a system-audio recording (its microphone, or the mix-down's temporary file), not a recording
// of its own.
bool side_file(const std::string& name) {
    return ends_with(name, ".mic.wav") || ends_with(name, ".mixed.wav");
}

// What is at the path, seen without following a link.
enum class Entry { Missing, Plain, Linked, Busy, Other };

// A plain file: a regular file of one name, not a link, that no writer holds locked (probed without waiting);
// changed since `since`, it belongs to a recording this process makes.
Entry look_at(const fs::path& path, fs::file_time_type since) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Entry::Missing : Entry::Other;
    if (S_ISLNK(st.st_mode)) return Entry::Linked;
    if (!S_ISREG(st.st_mode)) return Entry::Other;
    if (st.st_nlink != 1) return Entry::Linked;
    std::error_code ec;
    const auto changed = fs::last_write_time(path, ec);
    if (ec || changed >= since) return Entry::Busy;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return Entry::Other;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free ? Entry::Plain : Entry::Busy;
}

void log_linked(Kind kind, const fs::path& path) {
    log_for(kind, "left the unfinished recording " + path.string() +
                      " as it is: it is a link, or the file has another name, which may lie anywhere");
}

struct Found {
    Kind kind = Kind::SystemAudio;
    bool repaired = false;
    std::optional<double> seconds;
};

bool repair_mp4(Kind kind, const fs::path& path, platform::EncoderFactory& encoders, Found& found) {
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
    if (outcome->remuxed) found.seconds = outcome->seconds;
    return true;
}

// The kept length as the log says it: seconds, or the bytes when the header names no sample rate.
std::string kept_text(const WavRepair& r, const fs::path& path) {
    if (r.seconds) return fmt::format("{:.1f} s kept", *r.seconds);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return fmt::format("{} bytes kept (its header names no sample rate)", ec ? 0 : size);
}

bool repair_wav(Kind kind, const fs::path& path, Found& found) {
    auto outcome = repair_wav_header(path);
    if (!outcome) {
        log_for(kind, "could not repair the unfinished recording " + path.string() + ": " + outcome.error());
        return false;
    }
    if (outcome->linked) log_linked(kind, path);
    found.seconds = outcome->seconds;
    if (!outcome->repaired) return false;
    log_for(kind, "repaired the unfinished recording " + path.string() + ": " + kept_text(*outcome, path));
    return true;
}

std::optional<double> wav_seconds(const fs::path& path) {
    auto reader = WavReader::open(path);
    if (!reader || reader->spec().sample_rate == 0 || reader->spec().channels == 0) return std::nullopt;
    return static_cast<double>(reader->total_samples()) / reader->spec().channels / reader->spec().sample_rate;
}

// What the scan saw of each file of the folder before it changed any.
using Entries = std::map<fs::path, Entry>;

Entry entry_of(const Entries& entries, const fs::path& path) {
    auto it = entries.find(path);
    return it == entries.end() ? Entry::Missing : it->second;
}

// The side microphone of a system-audio recording that never stopped, finished as the stop would have
// (`finish_with_microphone`: mixed into the main WAV, or made the recording where no system audio was
// captured), or removed beside a meeting video (whose MP4 holds the microphone already). Answers the
// recording's file.
std::optional<fs::path> finish_side_microphone(const fs::path& mic, const Entries& entries) {
    const std::string name = mic.filename().string();
    const std::string stem = (mic.parent_path() / name.substr(0, name.size() - std::string(".mic.wav").size())).string();
    const fs::path main = stem + ".wav", video = stem + ".mp4", mixed = stem + ".mixed.wav";
    // Every file of the recording is plain, or missing; a link anywhere leaves the whole recording alone.
    for (const fs::path& path : {main, mixed, video}) {
        const Entry e = entry_of(entries, path);
        if (e == Entry::Linked) log_linked(Kind::SystemAudio, path);
        if (e != Entry::Plain && e != Entry::Missing) return std::nullopt;
    }
    std::error_code ec;
    // A mix-down that was under way is done again from its inputs.
    if (entry_of(entries, mixed) == Entry::Plain) fs::remove(mixed, ec);

    // Beside a meeting video without a main WAV, the MP4 holds the microphone already.
    if (entry_of(entries, main) == Entry::Missing && entry_of(entries, video) == Entry::Plain) {
        fs::remove(mic, ec);
        log_system_audio("removed the side file " + mic.string() + " of the unfinished meeting video " +
                         video.string() + ", which holds the microphone");
        return video;
    }
    if (auto finished = finish_with_microphone(main, mic, 0.0); !finished) {
        log_system_audio("could not finish the unfinished recording " + main.string() + ": " + finished.error());
        return path_taken(main) ? std::optional(main) : std::nullopt;
    }
    log_system_audio("finished the unfinished recording " + main.string() + " with its microphone");
    return main;
}

RecoveredRecording recovered(Kind kind, const fs::path& path, std::optional<double> seconds) {
    RecoveredRecording r;
    r.file_path = path.string();
    const bool video = path.extension() == ".mp4";
    r.media_type = video ? "video" : "audio";
    switch (kind) {
        case Kind::Screen:
            r.kind = "screen";
            break;
        case Kind::SystemAudio:
            r.kind = video ? "meeting-video" : "system-audio";
            break;
        case Kind::Microphone:
            r.kind = "voice";
            break;
    }
    r.duration_seconds = seconds;
    return r;
}

}  // namespace

std::vector<RecoveredRecording> repair_unfinished_recordings(const fs::path& folder,
                                                             platform::EncoderFactory& encoders,
                                                             fs::file_time_type since) {
    // First what each file is, before the repair changes any (and so their times).
    Entries entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (kind_of(path.filename().string(), path.extension().string())) entries[path] = look_at(path, since);
    }
    std::map<fs::path, Found> recordings;  // by name, the ones finished here
    std::vector<fs::path> microphones;
    for (const auto& [path, entry] : entries) {
        const std::string name = path.filename().string();
        const Kind kind = *kind_of(name, path.extension().string());
        if (entry == Entry::Linked) log_linked(kind, path);
        if (entry != Entry::Plain) continue;
        if (ends_with(name, ".mic.wav")) microphones.push_back(path);
        Found found;
        found.kind = kind;
        found.repaired = path.extension() == ".mp4" ? repair_mp4(kind, path, encoders, found)
                                                    : repair_wav(kind, path, found);
        if (found.repaired && !side_file(name)) recordings[path] = found;
    }
    // The microphones of system-audio recordings that never stopped, once their files' sizes are right.
    for (const fs::path& mic : microphones) {
        auto finished = finish_side_microphone(mic, entries);
        if (!finished) continue;
        std::optional<double> seconds;
        if (finished->extension() == ".mp4") {
            if (auto it = recordings.find(*finished); it != recordings.end()) seconds = it->second.seconds;
        } else {
            seconds = wav_seconds(*finished);
        }
        recordings[*finished] = Found{Kind::SystemAudio, true, seconds};
    }
    std::vector<RecoveredRecording> out;
    for (const auto& [path, found] : recordings) out.push_back(recovered(found.kind, path, found.seconds));
    return out;
}

}  // namespace tw::recording
