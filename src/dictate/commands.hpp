// The dictation commands that open, cancel and query a local dictation, and the paste of a given text.
#pragma once

#include "dictate/paste.hpp"
#include "host/app.hpp"

namespace tw::dictate {

inline constexpr double kHudWidth = 340, kHudHeight = 84, kHudBottomGap = 80;

// Where the HUD goes on a primary monitor of W x H physical pixels at scale s, in logical pixels.
std::pair<double, double> hud_position(uint32_t width, uint32_t height, double scale);

Result<ForegroundSnapshot> dictate_start(const host::AppHandle& app, DictateSession& session);
Result<void> dictate_cancel(const host::AppHandle& app, DictateSession& session);

// The platform services a paste uses.
PasteServices paste_services(const host::AppHandle& app);

}  // namespace tw::dictate
