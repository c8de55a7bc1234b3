// The permission grant of the interface windows, resolved from the framework's catalogue and the windows'
// capabilities (config/capabilities.hpp) when the executable is built; fixed for the process.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "permissions/grant.hpp"

namespace tw::permissions {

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

// Whether the application's own pages in the window `window_label` may record the microphone through their
// web view: the windows of the application's capability ("main", "dictate-hud"), as the grant gives its
// commands to them; never the region selector, never a page of another origin.
bool admits_microphone(std::string_view window_label) noexcept;

// The rejection text of a refused invocation: "Command {key} not allowed by ACL".
std::string refusal_text(std::string_view command_key);

}  // namespace tw::permissions
