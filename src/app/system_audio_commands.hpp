// The system-audio recorder's commands.
#pragma once

#include <string>

#include "app/call.hpp"
#include "recording/system_audio.hpp"

namespace tw::app::commands {

// Key `wantVideo` (optional boolean): true records the meeting window with the sound into an MP4.
Result<std::string> start_system_audio_recording(const Call&);
Result<recording::SystemAudioStatus> get_system_audio_status(const Call&);
// A task: the joins and the mix-down run as one blocking step.
host::Task stop_system_audio_recording(host::Invocation inv);

}  // namespace tw::app::commands
