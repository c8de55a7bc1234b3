// Screenshots as PNG files in the data folder: of the primary display (by the desktop's screen-copy program
// where it has one, else a still of the capture layer), of a region of one display, or of one window (stills of
// the capture layer: the window's own pixels, also where it is covered).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/monitors.hpp"
#include "platform/screen_copy.hpp"
#include "platform/screen_capture.hpp"
#include "platform/windows.hpp"
#include "recording/screen_geometry.hpp"
#include "recording/screen_recorder.hpp"

namespace tw::recording {

// Saves "screenshot_{UTC time}.png" in the folder ("_2", "_3", ... when that name is taken) with the screen
// copy; answers the file's path. "Failed to take screenshot: {}" when the program cannot be started,
// "Screenshot failed: {}" with its standard error when it fails, or when it ends well without having written
// the file.
Result<std::string> take_screenshot(platform::ScreenCopy& screen_copy, const std::filesystem::path& folder,
                                    std::chrono::system_clock::time_point now);

// One picture of a capture item: `height` rows of `width` BGRA pixels, top row first, tightly packed.
struct Still {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;
};

// How long a still waits for the capture's first frame.
inline constexpr std::chrono::milliseconds kStillWait{5000};

// The first frame a capture of the item delivers, cut to `crop` when given (physical pixels of the frame, as
// the region recorder's crop). The capture runs without the cursor and stops again before this returns.
// Errors: the layer's start text; "That window is no longer available — pick it again from the list" when the
// item went away before a frame came; the crop outside the frame; no frame within `wait`.
Result<Still> capture_still(platform::ScreenCapture& capture, const platform::CaptureItem& item,
                            const std::optional<CropRegion>& crop,
                            std::chrono::milliseconds wait = kStillWait);

struct ScreenshotDevices {
    platform::ScreenCapture* capture = nullptr;
    platform::Monitors* monitors = nullptr;
    platform::DesktopWindows* windows = nullptr;
    // The whole display through this program rather than a still; none: a still.
    platform::ScreenCopy* screen_copy = nullptr;
};

// Saves "screenshot_{UTC time}.png" ("_2", ... when taken) of the request's area and answers its path: mode
// "region" with a rectangle (logical desktop coordinates: found on its display and clamped to it as the
// screen recorder does, its exact size kept), mode "window" with a window id (after the recorder's window
// checks), anything else the whole primary display (by `screen_copy` where there is one). The texts of
// the recorder's checks unchanged; "Failed to take screenshot: {}" when the capture fails; "Screenshot
// failed: {}" when the file cannot be written.
Result<std::string> take_screenshot(const ScreenshotDevices& devices, const ScreenRecordingRequest& request,
                                    const std::filesystem::path& folder,
                                    std::chrono::system_clock::time_point now);

}  // namespace tw::recording
