// The meeting detector: while its running flag is set, one background thread scans the windows every 3
// seconds, reports every scan, each newly seen meeting and the end of the current one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "host/app.hpp"
#include "meeting/types.hpp"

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

// The meeting state of one detector thread: the key ("platform:title") of the meeting last reported, whether
// one poll has already missed it, and the diagnostic lines written since the last match.
class MeetingTracker {
  public:
    // One poll on its scan. The tab scan runs only when nothing matched while a meeting is current.
    PollOutcome poll(const MeetingScan& scan, const std::function<bool()>& tab_open);

  private:
    std::optional<std::string> current_key_;
    bool miss_armed_ = false;
    uint32_t diagnostic_polls_ = 0;
};

// Starts the detector thread unless the detector runs. Fails only when the thread cannot be created, and then
// leaves the detector stopped.
Result<void> start_meeting_detection(const host::AppHandle& app);

// The detector threads that have not ended yet, stopped ones that still sleep out their period included; a
// thread counts until after its last poll, so a test that sees 0 has seen every event a poll could emit.
size_t running_pollers();

}  // namespace tw::meeting
