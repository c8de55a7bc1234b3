#include "base/private_umask.hpp"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

namespace tw {

namespace {

std::once_flag once;
std::atomic<int> kept{-1};

}  // namespace

void use_private_umask() {
    std::call_once(once, [] { kept.store(static_cast<int>(::umask(077))); });
}

mode_t user_umask() {
    int k = kept.load();
    if (k >= 0) return static_cast<mode_t>(k);
    // Reading the umask means setting it; nothing else changes it at the same time before the first call.
    mode_t current = ::umask(077);
    ::umask(current);
    return current;
}

}  // namespace tw
