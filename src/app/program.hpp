// The program itself: the choice of the desktop it runs on, the assembly on it, and the run.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace tw::app {

// A port named by TALLOWICK_PORT: a decimal number from 1 to 65535, else an error naming the value.
Result<uint16_t> parse_port(std::string_view text);

// Hands a later launch over to the running instance; otherwise chooses the desktop (the simulated one when
// TALLOWICK_WORLD names a world file, else the X11 display; neither: start-up ends with a message naming both),
// assembles the application on it, runs it and never returns (a restart starts the program again).
[[noreturn]] void run(int argc, char** argv);

}  // namespace tw::app
