#include "app/tray_status.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

#include "app/shell.hpp"
#include "config/identity.hpp"
#include "recording/mic_recorder.hpp"
#include "recording/screen_recorder.hpp"
#include "recording/system_audio.hpp"

namespace tw::app {

namespace {

constexpr std::chrono::seconds kTrayPeriod{1};

// Seconds toward zero; NaN gives 0, values past the 64-bit range its ends.
int64_t whole_seconds(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

template <class Status>
TrayRecorder reading(std::string_view label, const Result<Status>& status) {
    if (!status) return {label, false, 0.0};
    return {label, status->is_recording, status->duration_seconds};
}

void tray_status_loop(std::weak_ptr<const void> owner, std::shared_ptr<platform::Clock> clock,
                      std::shared_ptr<platform::Tray> tray) {
    for (;;) {
        clock->sleep_for(kTrayPeriod);
        if (owner.expired()) return;
        if (!tray) continue;
        const auto recorders = read_recorders();
        (void)tray->set_tooltip(kTrayId, tray_tooltip(recorders));
    }
}

}  // namespace

std::string tray_tooltip(std::span<const TrayRecorder> in_priority_order) {
    for (const TrayRecorder& r : in_priority_order) {
        if (!r.is_recording) continue;
        const int64_t seconds = whole_seconds(r.duration_seconds);
        return fmt::format("\u25CF {} recording \u00B7 {:02}:{:02}", r.label, seconds / 60, seconds % 60);
    }
    return config::kProductName;
}

std::array<TrayRecorder, 3> read_recorders() {
    return {reading("Screen", recording::get_screen_recording_status()),
            reading("Mic", recording::get_recording_status()),
            reading("System audio", recording::get_system_audio_status())};
}

void start_tray_status_thread(std::weak_ptr<const void> owner, std::shared_ptr<platform::Clock> clock,
                              std::shared_ptr<platform::Tray> tray) {
    std::thread(tray_status_loop, std::move(owner), std::move(clock), std::move(tray)).detach();
}

}  // namespace tw::app
