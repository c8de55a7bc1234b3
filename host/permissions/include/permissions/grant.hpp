// The shape of a permission grant: which framework and plug-in commands ("plugin:" + group + "|" + command) a
// page may invoke, by the label of its window, and the file-system plug-in's path scope. The application
// resolves its own grant from the catalogue and its windows' capabilities when it is built.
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

}  // namespace tw::permissions
