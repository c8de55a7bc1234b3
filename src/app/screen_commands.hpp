// The screen recorder's commands and the lists of what can be recorded.
#pragma once

#include <string>
#include <vector>

#include "app/call.hpp"
#include "recording/screen_lists.hpp"
#include "recording/screen_recorder.hpp"

namespace tw::app::commands {

// Keys `mode` (text), `rect` (optional `RegionRect`, an object or an array of four), `windowId` (optional
// signed integer), `showClicks` (optional boolean, accepted and not used).
Result<std::string> start_screen_recording(const Call&);
Result<recording::ScreenRecordingStatus> stop_screen_recording(const Call&);
Result<recording::ScreenRecordingStatus> get_screen_recording_status(const Call&);
Result<std::vector<recording::DisplayInfo>> list_displays(const Call&);
Result<std::vector<recording::WindowInfo>> list_recordable_windows(const Call&);

}  // namespace tw::app::commands
