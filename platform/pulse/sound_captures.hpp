// `SoundCaptures` on the sound server (PulseAudio, or PipeWire's pulse server): the server's source outputs
// (its record streams) with the process ids their programs gave, on a connection kept for the look-ups and
// opened again by the look-up after it broke, so a server that restarts or starts late is found. A stream
// counts for a process when it is not corked and one of its ids (the stream's or its client's
// "application.process.id", or the "pipewire.sec.pid" that PipeWire takes from the socket) is that process or
// one of its descendants, by the parent links of /proc: Chromium records in an audio service process that its
// browser process started, Firefox in its main process.
#pragma once

#include <memory>
#include <string>

#include "platform/sound_captures.hpp"

namespace tw::platform::pulse {

// `server`: as for `make_audio_host`; empty for the usual lookup.
std::shared_ptr<SoundCaptures> make_sound_captures(std::string server = {});

}  // namespace tw::platform::pulse
