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

}  // namespace tw::recording
