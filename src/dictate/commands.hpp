// The dictation commands that open, cancel and query a local dictation, and the paste of a given text.
#pragma once

#include "dictate/capture.hpp"
#include "dictate/paste.hpp"
#include "host/app.hpp"
#include "platform/monitors.hpp"

namespace tw::dictate {

inline constexpr double kHudWidth = 340, kHudHeight = 84, kHudBottomGap = 80;

// Where a HUD of the given logical size goes on a primary monitor of W x H physical pixels at scale s, in
// logical pixels from the desktop's origin (the Windows primary's place): centred, its bottom the gap above the
// monitor's. (The HUD's page may have grown its window past the usual size to fit a larger desktop text.)
std::pair<double, double> hud_position(uint32_t width, uint32_t height, double scale,
                                       double hud_width = kHudWidth, double hud_height = kHudHeight);
// The same on the primary monitor where it is: on a desktop that names its primary wherever it lies
// (`Monitors::names_primary`), from the monitor's own logical origin; otherwise as above.
std::pair<double, double> hud_position(const platform::MonitorInfo& primary, bool named,
                                       double hud_width = kHudWidth, double hud_height = kHudHeight);

// `lost` hears when the microphone fails while the dictation records (`start_capture`).
Result<ForegroundSnapshot> dictate_start(const host::AppHandle& app, DictateSession& session,
                                         CaptureLost lost = {});
Result<void> dictate_cancel(const host::AppHandle& app, DictateSession& session);

// The platform services a paste uses.
PasteServices paste_services(const host::AppHandle& app);

}  // namespace tw::dictate
