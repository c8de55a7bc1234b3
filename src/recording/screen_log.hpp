// The screen recorder's diagnostics: one line on standard error with its component tag.
#pragma once

#include <cstdio>
#include <string>

namespace tw::recording {

inline void log_screen(const std::string& text) { std::fprintf(stderr, "[ScreenRecord Windows] %s\n", text.c_str()); }

}  // namespace tw::recording
