#include "meeting/detector.hpp"

#include <atomic>
#include <mutex>

#include "base/json_write.hpp"
#include "base/log.hpp"
#include "meeting/scan.hpp"

namespace tw::meeting {

namespace {

constexpr std::string_view kTag = "[meeting-detector]";

}  // namespace

bool MeetingDetector::keeps_polling(uint64_t run, const StopSignal& stop) const {
    return running_.load() && latest_run_.load() == run && !stop.stop_requested();
}

void MeetingDetector::poll_loop(const host::AppHandle& app, uint64_t run, const StopSignal& stop) {
    log_line(kTag, "polling started");
    const platform::Services& services = app.platform();
    // Real time is waited out on the stop signal, so that the application's end wakes the thread at once; a
    // test's clock is slept on, as its scenarios count the sleepers.
    const bool real_time = services.clock == platform::system_clock();
    MeetingTracker tracker;
    while (keeps_polling(run, stop)) {
        PollOutcome outcome = poll_desktop(tracker, services, [&](const MeetingScan& scan) {
            (void)app.emit(kTickEvent, json::encode(scan));
        });
        if (outcome.detected) {
            log_line(kTag, "detected platform=" + outcome.detected->platform +
                               " has_url=" + (outcome.detected->meeting_url ? "true" : "false"));
            (void)app.emit(kDetectedEvent, json::encode(*outcome.detected));
        }
        if (outcome.diagnostic)
            log_line(kTag, "no meeting found (diagnostic poll " + std::to_string(*outcome.diagnostic) + ")");
        if (outcome.ended) (void)app.emit(kEndedEvent, "null");
        if (real_time)
            stop.wait_for(kPollPeriod);
        else
            services.clock->sleep_for(kPollPeriod);
    }
}

PollOutcome MeetingTracker::poll(const MeetingScan& scan, const MeetingProbes& probes) {
    PollOutcome outcome;
    if (scan.matched) {
        diagnostic_polls_ = 0;
        std::string key = scan.matched->platform + ":" + scan.matched->title;
        if (key != current_key_) {
            outcome.detected = scan.matched;
            current_key_ = std::move(key);
        }
        miss_armed_ = false;
        browser_ = scan.browser && probes.recording && probes.process_of ? probes.process_of(scan.window) : 0;
    } else if (!current_key_) {
        if (diagnostic_polls_ < kDiagnosticPolls) outcome.diagnostic = ++diagnostic_polls_;
    } else if (still_on(probes)) {
        miss_armed_ = false;
    } else if (!miss_armed_) {
        miss_armed_ = true;
    } else {
        current_key_.reset();
        miss_armed_ = false;
        browser_ = 0;
        outcome.ended = true;
    }
    return outcome;
}

bool MeetingTracker::still_on(const MeetingProbes& probes) const {
    const TabScan tabs = probes.tabs ? probes.tabs() : TabScan{};
    if (tabs.meeting_tab) return true;
    return browser_ != 0 && !tabs.readable.contains(browser_) && probes.recording && probes.recording(browser_);
}

PollOutcome poll_desktop(MeetingTracker& tracker, const platform::Services& services,
                         const std::function<void(const MeetingScan&)>& scanned) {
    const MeetingScan scan = services.windows ? scan_meeting_windows(*services.windows) : MeetingScan{};
    if (scanned) scanned(scan);
    MeetingProbes probes;
    if (services.windows) {
        platform::DesktopWindows& windows = *services.windows;
        probes.tabs = [&] { return scan_meeting_tabs(windows, services.automation.get()); };
        probes.process_of = [&](platform::WindowHandle w) { return windows.process_id(w); };
    }
    if (auto captures = services.sound_captures)
        probes.recording = [captures](uint32_t pid) { return captures->recording(pid); };
    return tracker.poll(scan, probes);
}

size_t MeetingDetector::pollers() const {
    return threads_.running();
}

bool MeetingDetector::running() const {
    return running_.load();
}

void MeetingDetector::stop_polling() {
    running_.store(false);
}

void MeetingDetector::stop() {
    running_.store(false);
    threads_.stop();
}

Result<void> MeetingDetector::start(const host::AppHandle& app) {
    std::lock_guard lk(start_mutex_);
    if (running_.load()) return {};
    const uint64_t run = latest_run_.fetch_add(1) + 1;
    running_.store(true);
    auto started = threads_.spawn([this, app, run](const StopSignal& stop) { poll_loop(app, run, stop); });
    if (!started) {
        running_.store(false);
        log_line(kTag, "failed to spawn the detector thread: " + started.error());
        return err("failed to spawn the meeting detector thread: " + started.error());
    }
    return {};
}

}  // namespace tw::meeting
