// The repair of a WAV file whose writer died: its RIFF and data sizes are set to the whole frames that
// reached the disk (a part of a frame at its end is cut off), so that every sample written plays.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace tw::recording {

struct WavRepair {
    bool repaired =
        false;  // false: the sizes were right, it is not one of our WAV files, or its writer holds it
    double seconds = 0.0;  // the audio it holds
};

// Only the header forms `WavWriter` writes (16-bit PCM, plain or extensible) are repaired; a file that its
// writer still holds (its lock is taken) is left alone.
Result<WavRepair> repair_wav_header(const std::filesystem::path& path);

}  // namespace tw::recording
