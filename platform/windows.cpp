#include "platform/windows.hpp"

namespace tw::platform {

std::string window_error_message(uint32_t code) {
    switch (code) {
        case 0: return "The operation completed successfully.";
        case 5: return "Access is denied.";
        case kErrorInvalidParameter: return "The parameter is incorrect.";
        case kErrorInvalidWindowHandle: return "Invalid window handle.";
        default: return "";
    }
}

}  // namespace tw::platform
