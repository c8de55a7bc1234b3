// The system-audio recorder's diagnostics: one line on standard error with its component tag.
#pragma once

#include <string>

#include "base/log.hpp"

namespace tw::recording {

inline void log_system_audio(const std::string& text) {
    log_line("[SystemAudio Windows]", text);
}

}  // namespace tw::recording
