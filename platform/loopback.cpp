#include "platform/loopback.hpp"

#include <cstdio>

namespace tw::platform {

std::string hresult_text(uint32_t code, std::string_view message) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    if (message.empty()) return hex;
    return std::string(message) + " (" + hex + ")";
}

}  // namespace tw::platform
