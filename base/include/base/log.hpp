// The program's diagnostics on standard error: every line goes through `log_line`.
#pragma once

#include <string_view>

namespace tw {

// Writes one line to standard error: the component's tag as the component writes it ("[dictate]",
// "[ScreenRecord Windows]", "loopback:"), a space and the text; the text alone when the tag is empty. The
// line goes out in one write, so lines of different threads never mix, and is flushed before the call
// returns, so a line written just before the process ends is not lost.
void log_line(std::string_view tag, std::string_view text);

}  // namespace tw
