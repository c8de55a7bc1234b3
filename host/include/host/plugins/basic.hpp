// Small plug-ins of the framework: file-system read access ("fs"), the clipboard ("clipboard-manager"),
// opening URLs with the user's handler ("shell"), start at login ("autostart") and the window positioner
// ("positioner").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"

namespace tw::host {

// The folders a page may name as options.baseDir, by the numbers the page scripts use.
enum class BaseDirectory : uint32_t {
    Audio = 1,
    Cache = 2,
    Config = 3,
    Data = 4,
    LocalData = 5,
    Document = 6,
    Download = 7,
    Picture = 8,
    Public = 9,
    Video = 10,
    Resource = 11,
    Temp = 12,
    AppConfig = 13,
    AppData = 14,
    AppLocalData = 15,
    AppCache = 16,
    AppLog = 17,
    Desktop = 18,
    Executable = 19,
    Font = 20,
    Home = 21,
    Runtime = 22,
    Template = 23,
};

// Where the file-system plug-in may reach.
struct FsScope {
    // The folders options.baseDir stands for; a number missing here is refused with "unknown base directory
    // N".
    std::map<BaseDirectory, std::filesystem::path> base_dirs;
    // The path to touch when the scope admits `requested` (its canonical form), or nothing when it refuses
    // it. Unset: every path is refused.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& requested)> admit;
};

// The largest file that read_file and read_text_file answer (its bytes become about four times as much JSON),
// and the longest line that read_text_file_lines_next answers.
inline constexpr uint64_t kFsReadLimit = uint64_t{512} << 20;

// "fs": exists, mkdir, read_dir, read_file, read_text_file, read_text_file_lines, read_text_file_lines_next.
// Every path is joined to options.baseDir when one is given and then must pass the scope ("forbidden path: "
// and the path otherwise). The work runs on the runtime's blocking pool.
std::unique_ptr<Plugin> make_fs_plugin(FsScope scope);
// "clipboard-manager": write_text, read_text, on the platform clipboard.
std::unique_ptr<Plugin> make_clipboard_plugin();
// "shell": open, for targets of at most 2048 characters matching the pattern text of the configuration's
// plugins["shell"]["open"] in full, with the user's default handler (a page may not name the program); with
// no pattern configured nothing is opened.
std::unique_ptr<Plugin> make_shell_plugin();
// "autostart": enable (with these launch arguments), disable, is_enabled, on the platform's start at login.
std::unique_ptr<Plugin> make_autostart_plugin(std::vector<std::string> args);
// "positioner": move_window, move_window_constrained, set_tray_icon_state, on the calling window and the
// primary monitor.
std::unique_ptr<Plugin> make_positioner_plugin();

}  // namespace tw::host
