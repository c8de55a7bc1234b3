// A sound source of the world file, shared by the microphone and loopback sections:
// {"wav": FILE, "loop": BOOL}, {"tone_hz": HZ, "amplitude": A} or {"silence": true}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/microphone.hpp"

namespace tw::platform::sim {

struct SourceSection {
    MicSource source;
    // A WAV file's rate and channel count; 0 for the other kinds.
    uint32_t wav_rate = 0;
    uint16_t wav_channels = 0;
};

// `where` names the member in error texts ("microphone.source"); a relative file is taken from `base_dir`.
Result<SourceSection> parse_source(const nlohmann::json& src, const std::string& where,
                                   const std::filesystem::path& base_dir);

}  // namespace tw::platform::sim
