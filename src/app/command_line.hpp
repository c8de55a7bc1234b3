// The options a user may give the program itself: --help and --version are answered at once, before any
// desktop, single-instance channel or data folder is looked at, so they work without a display and never
// start (or reach) the program. Every other command line is the program's: deep links and nothing else.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::app {

// "tallowick 1.0.6".
std::string version_text();
// The usage, the options and the environment variables this build reads (the test settings only in a build
// that honours them).
std::string help_text();

// What the program answers for its arguments (argv[0] first) and exits with: the text and status 0 for
// "--help"/"-h" or "--version"/"-V" alone; nothing for any other command line.
struct Answer {
    std::string text;
    int status = 0;
};
std::optional<Answer> answer_command_line(const std::vector<std::string>& args);

}  // namespace tw::app
