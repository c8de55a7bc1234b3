// Operating-system errors as users see them: the system's message followed by " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace tw {

inline std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

inline std::string os_error_text(int code) { return os_error_text(std::error_code(code, std::generic_category())); }

}  // namespace tw
