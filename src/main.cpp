#include "app/program.hpp"
#include "base/test_settings.hpp"

int main(int argc, char** argv) {
#if TW_PACKAGED_PROGRAM
    // The package's program never reads the tests' settings, whatever tree it was built in.
    tw::refuse_test_settings();
#endif
    tw::app::run(argc, argv);
}
