#include "app/program.hpp"
#include "desktop/real_desktop.hpp"

int main(int argc, char** argv) {
    // Started by the program at its end to keep serving its clipboard: nothing else runs.
    if (tw::platform::desktop::is_clipboard_keeper()) return tw::platform::desktop::run_clipboard_keeper(&argc, &argv);
    tw::app::run(argc, argv);
}
