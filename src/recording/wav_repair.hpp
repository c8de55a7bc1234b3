// The repair of a WAV file whose writer died: its RIFF and data sizes are set to the whole frames that
// reached the disk (a part of a frame at its end is cut off), so that every sample written plays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace tw::recording {

struct WavRepair {
    // false: the sizes were right, it is not one of our WAV files, its writer holds it, or it is linked
    bool repaired = false;
    // The audio it holds; none when its header names no sample rate.
    std::optional<double> seconds;
    // Left alone: the file has another name (a hard link), which may lie anywhere.
    bool linked = false;
};

// Only the header forms `WavWriter` writes (16-bit PCM, plain or extensible) are repaired; a file that its
// writer still holds (its lock is taken), a symbolic link and a file with other names are left alone.
Result<WavRepair> repair_wav_header(const std::filesystem::path& path);

}  // namespace tw::recording
