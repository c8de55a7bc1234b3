#include "base/log.hpp"

#include <cstdio>
#include <string>

namespace tw {

void log_line(std::string_view tag, std::string_view text) {
    std::string line;
    line.reserve(tag.size() + text.size() + 2);
    if (!tag.empty()) line.append(tag).append(" ");
    line.append(text).append("\n");
    flockfile(stderr);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    funlockfile(stderr);
}

}  // namespace tw
