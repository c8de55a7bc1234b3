// The tray status thread: once a second the tray icon's tooltip tells which recorder records and for how
// long, or shows the product name when none does.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/desktop.hpp"

namespace tw::app {

// One recorder as the tray sees it.
struct TrayRecorder {
    std::string_view label;  // "Screen", "Mic", "System audio"
    bool is_recording = false;
    double duration_seconds = 0.0;
};

// "● Mic recording · 02:05" for the first recorder that records (whole seconds, truncated; minutes are not
// folded into hours), or the product name when none records.
std::string tray_tooltip(std::span<const TrayRecorder> in_priority_order);

// The screen, microphone and system-audio recorders now, in that order of priority; a status that cannot be
// read counts as not recording.
std::array<TrayRecorder, 3> read_recorders();

// Starts the thread: a pass every second of `clock`, the first one a second after the start, that sets the
// tooltip of the icon "main-tray" (a failure is ignored). It ends at the first pass after `owner` is gone.
void start_tray_status_thread(std::weak_ptr<const void> owner, std::shared_ptr<platform::Clock> clock,
                              std::shared_ptr<platform::Tray> tray);

}  // namespace tw::app
