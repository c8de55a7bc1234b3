#include "app/meeting_commands.hpp"

#include "meeting/detector.hpp"
#include "meeting/scan.hpp"

namespace tw::app::commands {

Result<void> start_meeting_detection(const Call& c) {
    return c.app().state<meeting::MeetingDetector>().start(c.app());
}

Result<meeting::MeetingScan> test_meeting_detection_once(const Call& c) {
    auto windows = c.app().platform().windows;
    if (!windows) return meeting::MeetingScan{};
    return meeting::scan_meeting_windows(*windows);
}

}  // namespace tw::app::commands
