// What the desktop's sound server records for other programs. The meeting detector asks it whether a browser
// still holds the microphone of a call whose window and tab it can no longer see.
#pragma once

#include <cstdint>

namespace tw::platform {

class SoundCaptures {
  public:
    virtual ~SoundCaptures() = default;
    // Whether the process, or a process it started (a browser's audio service), records from one of the
    // server's sources now: a record stream of it that is not corked. False when none does, and when the
    // server cannot be asked.
    virtual bool recording(uint32_t pid) = 0;
};

}  // namespace tw::platform
