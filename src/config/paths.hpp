// The application data folder: $XDG_DATA_HOME (default ~/.local/share) joined with the identifier. It holds the
// user's recordings and screenshots and is the user's alone: the folder 0700, what the program writes in it
// 0600 (base/private_umask.hpp).
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace tw {

// The folder's path, without creating it; "unknown path" when no home can be found.
Result<std::filesystem::path> app_data_dir();
// The folder, created with its missing parents and made 0700 (a failure to change its mode is logged); the file
// system's error text when it cannot be made.
Result<std::filesystem::path> ensure_app_data_dir();

// At start: the data folder that an earlier version made 0755 with 0644 files becomes private. The folder is
// made 0700 first, then every folder and file in it loses the group's and others' rights (links are passed
// by, never followed). Nothing happens when the folder does not exist yet. A failure is logged.
void tighten_app_data_dir();

// The same for any folder (the data folder's body).
void tighten_private_folder(const std::filesystem::path& dir);

}  // namespace tw
