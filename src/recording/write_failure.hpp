// What a recording says when its file could not be written (the disk is full, the folder is read-only, the
// device went away): the recording stops by itself, keeps what was written, and this text is its status's
// `error` and the answer of the stop that follows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::recording {

inline std::string write_failure_text(const std::filesystem::path& file, std::string_view reason) {
    return "Recording stopped: could not write " + file.string() + ": " + std::string(reason) +
           ". What was recorded until then is kept.";
}

// What a start answers when it cannot create or write its file: no recording begins.
inline std::string start_failure_text(const std::filesystem::path& file, std::string_view reason) {
    return "Could not start the recording: could not write " + file.string() + ": " + std::string(reason);
}

// What a start answers when the sound it records cannot be opened (no sound server answers, no device):
// `source` is "the system audio" or "the microphone". No recording begins.
inline std::string source_start_failure_text(std::string_view source, std::string_view reason) {
    return "Could not start the recording: " + std::string(source) + " cannot be recorded: " + std::string(reason);
}

// What a recording says when the sound it records failed while it recorded (the device went away, the sound
// server ended): the recording stops by itself, its files are finished as a stop finishes them, and this text
// is its status's `error` and the answer of the stop that follows, so that nothing uploads it as complete.
inline std::string source_failure_text(std::string_view source, std::string_view reason) {
    return "Recording stopped: " + std::string(source) + " could not be recorded any more: " + std::string(reason) +
           ". What was recorded until then is kept.";
}

// A text that is already one of these stays as it is; any other reason becomes `write_failure_text`.
inline std::string as_write_failure(const std::filesystem::path& file, std::string_view reason) {
    if (reason.rfind("Recording stopped: ", 0) == 0) return std::string(reason);
    return write_failure_text(file, reason);
}

}  // namespace tw::recording
