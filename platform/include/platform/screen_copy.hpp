// The desktop's own program that copies the whole primary display into a PNG file, where it has one (the
// simulated Windows desktop's PowerShell screen copy). Without one, a screenshot of the whole display is a still
// of the capture layer, as the region and window screenshots are everywhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

struct ScreenCopyFailure {
    // Whether the program could not be started at all (else it ran and failed).
    bool not_started = false;
    // Why it could not be started, or what the program wrote to its standard error (bytes, as it wrote them).
    std::string detail;
};

class ScreenCopy {
  public:
    virtual ~ScreenCopy() = default;
    // Runs the program until it ends, to write the primary display to `path`; nothing when it ended well (the
    // caller checks that the file is there). Blocking.
    virtual std::optional<ScreenCopyFailure> copy_primary_display(const std::filesystem::path& path) = 0;
};

}  // namespace tw::platform
