// The meeting detector: while its running flag is set, one background thread of its own scans the windows
// every 3 seconds, reports every scan, each newly seen meeting and the end of the current one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/thread_group.hpp"
#include "host/app.hpp"
#include "meeting/scan.hpp"
#include "meeting/types.hpp"
#include "platform/services.hpp"

namespace tw::meeting {

inline constexpr const char* kTickEvent = "meeting-detector-tick";
inline constexpr const char* kDetectedEvent = "meeting-detected";
inline constexpr const char* kEndedEvent = "meeting-ended";
inline constexpr std::chrono::seconds kPollPeriod{3};
// "no meeting found" lines written after a start or an end, before they stop.
inline constexpr uint32_t kDiagnosticPolls = 3;

// What one poll found out beyond its scan.
struct PollOutcome {
    // A meeting whose key differs from the current one: to be reported.
    std::optional<MeetingDetection> detected;
    // The current meeting was missing on the second poll in a row.
    bool ended = false;
    // The number of the "no meeting found" line this poll writes (1 to 3).
    std::optional<uint32_t> diagnostic;
};

// What a poll asks of the desktop beyond its window scan, each only when it needs the answer.
struct MeetingProbes {
    // The browser tab scan.
    std::function<TabScan()> tabs{};
    // The process that owns a window; 0 when it cannot be told.
    std::function<uint32_t(platform::WindowHandle)> process_of{};
    // Whether the process, or one it started, records from the sound server now; empty where the desktop
    // cannot tell (the simulated desktop), and then the process is never asked for either.
    std::function<bool(uint32_t pid)> recording{};
};

// The meeting state of one detector thread: the key ("platform:title") of the meeting last reported, whether
// one poll has already missed it, the diagnostic lines written since the last match, and the browser
// process whose window showed the meeting last.
//
// A poll in which no window matches while a meeting is current runs the tab scan, and a meeting tab keeps the
// meeting going. A meeting last seen in a browser window whose tabs cannot be read (Chromium as people run
// it, without its accessibility flag, shows none) is kept going as well while that browser records from the
// sound server: a call holds the microphone for as long as it lasts, in a background tab too. A browser whose
// tabs can be read is judged by its tabs alone, and so is every other meeting.
class MeetingTracker {
  public:
    PollOutcome poll(const MeetingScan& scan, const MeetingProbes& probes);

  private:
    // Whether the current meeting, matched by no window, goes on all the same.
    bool still_on(const MeetingProbes& probes) const;

    std::optional<std::string> current_key_;
    bool miss_armed_ = false;
    uint32_t diagnostic_polls_ = 0;
    uint32_t browser_ = 0;
};

// One poll of the desktop: the window scan, handed to `scanned` (the tick) before anything else, and the
// tracker's poll on it with the desktop's tab scan and sound server.
PollOutcome poll_desktop(MeetingTracker& tracker, const platform::Services& services,
                         const std::function<void(const MeetingScan&)>& scanned = {});

// The detector: owned by the application (its managed state), which owns its polling threads. While it runs,
// one thread polls the desktop every `kPollPeriod`; a stop clears the running flag, and the thread ends at its
// next test of it (a stop followed by a start within one period ends the older thread all the same: a thread
// polls only while its own start is the latest).
class MeetingDetector {
  public:
    // Starts the polling thread unless the detector runs. Fails only when the thread cannot be created, and
    // then leaves the detector stopped.
    Result<void> start(const host::AppHandle& app);
    // Clears the running flag: the thread ends at its next test of it.
    void stop_polling();
    bool running() const;
    // The polling threads that have not ended yet, stopped ones that still sleep out their period included; a
    // thread counts until after its last poll, so a test that sees 0 has seen every event a poll could emit.
    size_t pollers() const;
    // The application's end: the flag cleared, every thread woken and joined. A poller sleeping on a clock of
    // real time wakes at once; on a test's manual clock it ends once that clock reaches its wake-up.
    void stop();

  private:
    void poll_loop(const host::AppHandle& app, uint64_t run, const StopSignal& stop);
    bool keeps_polling(uint64_t run, const StopSignal& stop) const;

    std::atomic<bool> running_{false};
    std::atomic<uint64_t> latest_run_{0};
    std::mutex start_mutex_;
    ThreadGroup threads_{"meeting detector threads"};
};

}  // namespace tw::meeting
