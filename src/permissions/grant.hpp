// The permission grant of the interface windows: which framework and plug-in commands ("plugin:" + group +
// "|"
// + command) a page may invoke, by the label of its window, and the file-system plug-in's path scope.
// Resolved from the catalogue and the windows' capabilities when the executable is built; fixed for the
// process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tw::permissions {

// One command key of the grant. Bit i of a mask stands for window_labels()[i]. Every entry of the grant is
// for pages of the application's own origin.
struct GrantedCommand {
    std::string_view group;  // "window" for the framework group "core:window", plug-ins by their name
    std::string_view command;
    std::uint8_t allowed_windows = 0;
    std::uint8_t denied_windows = 0;  // a deny beats an allow
};

// A path pattern of the file-system scope: a base folder and how much below it the pattern takes in.
enum class ScopeBase : std::uint8_t { app_data, temp };                  // "$APPDATA", "$TEMP"
enum class ScopeReach : std::uint8_t { itself, children, descendants };  // "$X", "$X/*", "$X/**"
struct ScopePattern {
    ScopeBase base;
    ScopeReach reach;
};

// Whether the system's own commands are checked against the grant too: no, they go to the command router from
// every window.
inline constexpr bool kCheckOwnCommands = false;

// The window labels the grant knows, in the order of their mask bits.
std::span<const std::string_view> window_labels() noexcept;
// The command keys, ordered by group, then command.
std::span<const GrantedCommand> granted_commands() noexcept;
// The global scope of the file-system plug-in.
std::span<const ScopePattern> fs_scope_allow() noexcept;
std::span<const ScopePattern> fs_scope_deny() noexcept;

// Whether a page of the window `window_label` (matched exactly, letter case included) may invoke
// `command_key`; `local_origin` tells whether the page is one of the application's own. Allocates nothing.
bool admits(std::string_view window_label, std::string_view command_key, bool local_origin) noexcept;

// The rejection text of a refused invocation: "Command {key} not allowed by ACL".
std::string refusal_text(std::string_view command_key);

}  // namespace tw::permissions
