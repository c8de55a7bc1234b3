#include "meeting/detector.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/json_write.hpp"
#include "base/log.hpp"
#include "meeting/flag.hpp"
#include "meeting/scan.hpp"

namespace tw::meeting {

namespace {

constexpr std::string_view kTag = "[meeting-detector]";

// The number of the latest start. A thread polls only while the flag is set and its own start is the latest,
// so a stop followed by a start within one period ends the older thread at its next test all the same.
std::atomic<uint64_t> latest_run{0};
std::mutex start_mutex;
// Threads started and not yet ended.
std::atomic<size_t> pollers{0};

bool keeps_polling(uint64_t run) {
    return meeting_detector_running.load() && latest_run.load() == run;
}

void meeting_poll_loop(host::AppHandle app, uint64_t run) {
    log_line(kTag, "polling started");
    const platform::Services& services = app.platform();
    MeetingTracker tracker;
    while (keeps_polling(run)) {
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
        services.clock->sleep_for(kPollPeriod);
    }
    pollers.fetch_sub(1);
}

}  // namespace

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

size_t running_pollers() {
    return pollers.load();
}

Result<void> start_meeting_detection(const host::AppHandle& app) {
    std::lock_guard lk(start_mutex);
    if (meeting_detector_running.load()) return {};
    const uint64_t run = latest_run.fetch_add(1) + 1;
    meeting_detector_running.store(true);
    pollers.fetch_add(1);
    try {
        std::thread(meeting_poll_loop, app, run).detach();
    } catch (const std::system_error& e) {
        pollers.fetch_sub(1);
        meeting_detector_running.store(false);
        log_line(kTag, std::string("failed to spawn the detector thread: ") + e.what());
        return err(std::string("failed to spawn the meeting detector thread: ") + e.what());
    }
    return {};
}

}  // namespace tw::meeting
