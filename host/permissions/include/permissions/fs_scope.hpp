// The file-system plug-in's path scope: a path may be touched only when its canonical form lies where one of
// the grant's patterns ("$APPDATA/**", "$TEMP/**") points, and no deny pattern does.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "permissions/grant.hpp"

namespace tw::permissions {

// The folders the scope variables stand for: "$APPDATA", the application data folder, and "$TEMP", this
// user's private temporary folder (user_temp_dir()). An empty path stands for an unknown folder that nothing
// matches.
// `allow` and `deny` are the scope's patterns, as the application's grant gives them.
struct ScopeDirs {
    std::filesystem::path app_data;
    std::filesystem::path temp;
    std::span<const ScopePattern> allow = {};
    std::span<const ScopePattern> deny = {};
};

// The canonical form of `requested` (symbolic links and ".." resolved, also on the scope folders) when the
// scope admits it, or nothing. A relative path is refused. Use the returned path to touch the file, not
// `requested`.
std::optional<std::filesystem::path> fs_scoped_path(const std::filesystem::path& requested,
                                                    const ScopeDirs& dirs);

bool fs_path_allowed(const std::filesystem::path& requested, const ScopeDirs& dirs);

// This user's private runtime folder, the one place for the single-instance socket, windows.json, downloads
// and "$TEMP": "$XDG_RUNTIME_DIR/tallowick" when $XDG_RUNTIME_DIR names a usable folder, else
// "tallowick-runtime" in the user's cache folder ($XDG_CACHE_HOME, default ~/.cache), never in the shared
// temporary folder. The folder is created with mode 0700 when missing; one that is not a real folder, belongs
// to another user or is open to group or others is refused.
Result<std::filesystem::path> user_temp_dir();

}  // namespace tw::permissions
