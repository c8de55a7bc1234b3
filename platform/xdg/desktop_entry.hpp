// Desktop entry files of the freedesktop specifications: the user's XDG folders, the Exec line of a program,
// writing an entry whole, and reading the keys of its [Desktop Entry] group.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::platform::xdg {

// $XDG_DATA_HOME and $XDG_CONFIG_HOME when they are absolute paths, else ~/.local/share and ~/.config.
Result<std::filesystem::path> data_home();
Result<std::filesystem::path> config_home();

// The Exec value that starts `program` with `args`: an argument holding a reserved character (a blank, a
// quote, a backslash, "$", "*" and the others the Desktop Entry specification lists) is written in double
// quotes with its quotes, "`", "$" and "\" escaped, a "%" is doubled, and the string escapes of the file are
// applied last. A control character or text that is not UTF-8 cannot be written: an error.
Result<std::string> exec_value(const std::filesystem::path& program, const std::vector<std::string>& args);

// A text as a string value of a desktop entry: backslashes, newlines, tabs and carriage returns escaped.
std::string string_value(std::string_view text);

// Writes the file whole or not at all (a temporary file in the same folder, renamed over it), mode 0644,
// making the folder and its parents when missing.
Result<void> write_entry(const std::filesystem::path& file, const std::string& text);

// The keys of the [Desktop Entry] group as written (values unescaped only of "\\s", "\\n", "\\t", "\\r" and
// "\\\\"); nothing when the file is missing or unreadable.
std::optional<std::map<std::string, std::string>> read_entry(const std::filesystem::path& file);

}  // namespace tw::platform::xdg
