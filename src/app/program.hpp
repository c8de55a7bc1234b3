// The program itself: the choice of the desktop it runs on, the assembly on it, and the run.
#pragma once

namespace tw::app {

// Hands a later launch over to the running instance; otherwise chooses the desktop (the simulated one when
// TALLOWICK_WORLD names a world file, else the X11 display; neither: start-up ends with a message naming both),
// assembles the application on it, runs it and never returns (a restart starts the program again).
[[noreturn]] void run(int argc, char** argv);

}  // namespace tw::app
