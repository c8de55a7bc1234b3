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
        MeetingScan scan = services.windows ? scan_meeting_windows(*services.windows) : MeetingScan{};
        (void)app.emit(kTickEvent, json::encode(scan));
        PollOutcome outcome = tracker.poll(scan, [&] {
            return services.windows && meeting_tab_open(*services.windows, services.automation.get());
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

PollOutcome MeetingTracker::poll(const MeetingScan& scan, const std::function<bool()>& tab_open) {
    PollOutcome outcome;
    if (scan.matched) {
        diagnostic_polls_ = 0;
        std::string key = scan.matched->platform + ":" + scan.matched->title;
        if (key != current_key_) {
            outcome.detected = scan.matched;
            current_key_ = std::move(key);
        }
        miss_armed_ = false;
    } else if (!current_key_) {
        if (diagnostic_polls_ < kDiagnosticPolls) outcome.diagnostic = ++diagnostic_polls_;
    } else if (tab_open()) {
        miss_armed_ = false;
    } else if (!miss_armed_) {
        miss_armed_ = true;
    } else {
        current_key_.reset();
        miss_armed_ = false;
        outcome.ended = true;
    }
    return outcome;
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
