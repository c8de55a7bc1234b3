#include "base/test_settings.hpp"

#include <atomic>
#include <cstdlib>

namespace tw {

namespace {

#if TW_TEST_SETTINGS
std::atomic<bool> honoured{true};
#else
std::atomic<bool> honoured{false};
#endif

}  // namespace

bool test_settings_honoured() { return honoured.load(); }

void refuse_test_settings() { honoured.store(false); }

std::optional<std::string> test_setting(const char* name) {
#if TW_TEST_SETTINGS
    if (!honoured.load()) return std::nullopt;
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
#else
    (void)name;
    return std::nullopt;
#endif
}

}  // namespace tw
