// The dictation commands that open, cancel and query a local dictation, and the paste of a given text.
#pragma once

#include "dictate/paste.hpp"
#include "host/app.hpp"

namespace tw::dictate {

inline constexpr double kHudWidth = 340, kHudHeight = 84, kHudBottomGap = 80;

// Where a HUD of the given logical size goes on a primary monitor of W x H physical pixels at scale s, in
// logical pixels: centred, its bottom the gap above the monitor's. (The HUD's page may have grown its window
// past the usual size to fit a larger desktop text.)
std::pair<double, double> hud_position(uint32_t width, uint32_t height, double scale,
                                       double hud_width = kHudWidth, double hud_height = kHudHeight);

Result<ForegroundSnapshot> dictate_start(const host::AppHandle& app, DictateSession& session);
Result<void> dictate_cancel(const host::AppHandle& app, DictateSession& session);

// The platform services a paste uses.
PasteServices paste_services(const host::AppHandle& app);

}  // namespace tw::dictate
