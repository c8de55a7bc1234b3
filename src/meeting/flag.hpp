// The meeting detector's process-wide running flag: set by starting detection, cleared by stopping it; the
// polling thread ends at its next poll after it is cleared.
#pragma once

#include <atomic>

namespace tw::meeting {

inline std::atomic<bool> meeting_detector_running{false};

}  // namespace tw::meeting
