#include "config/paths.hpp"

#include <cstdlib>
#include <system_error>

#include "base/os_error.hpp"
#include "config/identity.hpp"

namespace tw {

using config::kIdentifier;

Result<std::filesystem::path> app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / kIdentifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return err("unknown path");
    return std::filesystem::path(home) / ".local" / "share" / kIdentifier;
}

Result<std::filesystem::path> ensure_app_data_dir() {
    auto dir = app_data_dir();
    if (!dir) return dir;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return err(os_error_text(ec));
    return dir;
}

}  // namespace tw
