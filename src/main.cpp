#include "app/program.hpp"
#include "base/test_settings.hpp"
#include "desktop/real_desktop.hpp"

int main(int argc, char** argv) {
#if TW_PACKAGED_PROGRAM
    // The package's program never reads the tests' settings, whatever tree it was built in.
    tw::refuse_test_settings();
#endif
    // Started by the program at its end to keep serving its clipboard: nothing else runs.
    if (tw::platform::desktop::is_clipboard_keeper()) return tw::platform::desktop::run_clipboard_keeper(&argc, &argv);
    tw::app::run(argc, argv);
}
