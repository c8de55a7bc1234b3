// The screen recorder's diagnostics: one line on standard error with its component tag.
#pragma once

#include <string>

#include "base/log.hpp"

namespace tw::recording {

inline void log_screen(const std::string& text) {
    log_line("[ScreenRecord Windows]", text);
}

}  // namespace tw::recording
