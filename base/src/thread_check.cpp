#include "base/thread_check.hpp"

#include <cstdlib>
#include <string>

#include "base/log.hpp"

namespace tw {

void wrong_thread(const char* which, const char* file, int line, const char* function) {
    log_line("", std::string(function) + " (" + file + ":" + std::to_string(line) + ") runs on " + which +
                     " only, and was called on another thread");
    std::abort();
}

}  // namespace tw
