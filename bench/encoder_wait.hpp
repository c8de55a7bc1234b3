// Shared by the recording benchmarks: their command line, and the wait for the encoder when frames are handed
// over faster than real time.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/poisonable.hpp"
#include "platform/encoder.hpp"

namespace tw::bench {

// `[MINUTES] [--keep FOLDER]`: how long to record (10 minutes by default) and where to keep the files.
struct RecordingArgs {
    double minutes = 10.0;
    std::optional<std::filesystem::path> keep;
};

inline RecordingArgs recording_args(int argc, char** argv) {
    RecordingArgs args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc)
            args.keep = argv[++i];
        else
            args.minutes = std::atof(argv[i]);
    }
    return args;
}

// Waits until the encoder in the slot has taken every queued frame, so that none is dropped for a full queue and
// the video is as long as the frames delivered. Returns at once for an empty or poisoned slot.
inline void wait_until_encoded(Poisonable<std::unique_ptr<platform::MediaEncoder>>& encoder) {
    for (;;) {
        {
            auto slot = encoder.lock();
            if (!slot || !**slot || (**slot)->stats().queued == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace tw::bench
