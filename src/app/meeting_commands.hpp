// The meeting detector's commands that need more than its flag: starting the detector and one scan on demand.
#pragma once

#include "app/call.hpp"
#include "meeting/types.hpp"

namespace tw::app::commands {

Result<void> start_meeting_detection(const Call&);
// One window scan on the calling thread, whether or not the detector runs; emits nothing.
Result<meeting::MeetingScan> test_meeting_detection_once(const Call&);

}  // namespace tw::app::commands
