#include "app/tray_status.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/recorders.hpp"
#include "app/shell.hpp"
#include "config/identity.hpp"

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

}  // namespace

std::string tray_tooltip(std::span<const TrayRecorder> in_priority_order) {
    for (const TrayRecorder& r : in_priority_order) {
        if (!r.is_recording) continue;
        const int64_t seconds = whole_seconds(r.duration_seconds);
        return fmt::format("\u25CF {} recording \u00B7 {:02}:{:02}", r.label, seconds / 60, seconds % 60);
    }
    return config::kProductName;
}

std::array<TrayRecorder, 3> read_recorders(Recorders& recorders) {
    return {reading("Screen", recorders.screen.status()), reading("Mic", recorders.microphone.status()),
            reading("System audio", recorders.system_audio.status())};
}

TrayStatusThread::TrayStatusThread(Reader read, std::shared_ptr<platform::Tray> tray,
                                   std::shared_ptr<platform::Clock> clock)
    : read_(std::move(read)), tray_(std::move(tray)), clock_(std::move(clock)) {
    thread_ = std::thread([this] { run(); });
}

TrayStatusThread::~TrayStatusThread() {
    stop();
}

void TrayStatusThread::request_stop() {
    {
        std::lock_guard lk(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

void TrayStatusThread::stop() {
    request_stop();
    if (thread_.joinable()) thread_.join();
}

bool TrayStatusThread::wait_a_period() {
    if (clock_) {
        clock_->sleep_for(kTrayPeriod);
        std::lock_guard lk(mutex_);
        return !stopping_;
    }
    std::unique_lock lk(mutex_);
    return !wake_.wait_for(lk, kTrayPeriod, [this] { return stopping_; });
}

void TrayStatusThread::run() {
    while (wait_a_period()) {
        if (!tray_ || !read_) continue;
        const auto recorders = read_();
        (void)tray_->set_tooltip(kTrayId, tray_tooltip(recorders));
    }
}

}  // namespace tw::app
