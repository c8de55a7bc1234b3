// The application data folder: $XDG_DATA_HOME (default ~/.local/share) joined with the identifier.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace tw {

// The folder's path, without creating it; "unknown path" when no home can be found.
Result<std::filesystem::path> app_data_dir();
// The folder, created with its missing parents; the file system's error text when that fails.
Result<std::filesystem::path> ensure_app_data_dir();

}  // namespace tw
