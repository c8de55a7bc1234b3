// The application's grant, resolved from the framework's catalogue and the windows' capabilities during
// compilation, and the admission check that reads it.
#include <algorithm>

#include "config/capabilities.hpp"
#include "config/grant.hpp"
#include "permissions/detail/catalogue_table.hpp"

namespace tw::permissions {
namespace {

using namespace detail;

constexpr GrantSizes kGrantSizes = [] {
    Resolved r = Resolver(kManifestsTable).run(kCapabilities);
    return GrantSizes{r.windows.size(), r.commands.size(), r.fs_allow.size(), r.fs_deny.size()};
}();
constexpr GrantTables<kGrantSizes> kGrant =
    freeze_grant<kGrantSizes>(Resolver(kManifestsTable).run(kCapabilities));

constexpr std::string_view kPluginPrefix = "plugin:";

constexpr bool key_less(const GrantedCommand& row, std::string_view group, std::string_view command) {
    return row.group != group ? row.group < group : row.command < command;
}

constexpr bool sorted_by_key() {
    for (std::size_t i = 1; i < kGrant.commands.size(); ++i)
        if (!key_less(kGrant.commands[i - 1], kGrant.commands[i].group, kGrant.commands[i].command))
            return false;
    return true;
}
static_assert(sorted_by_key(), "the grant's command table must be strictly ordered for the binary search");

}  // namespace

std::span<const std::string_view> window_labels() noexcept {
    return kGrant.windows;
}
std::span<const GrantedCommand> granted_commands() noexcept {
    return kGrant.commands;
}
std::span<const ScopePattern> fs_scope_allow() noexcept {
    return kGrant.fs_allow;
}
std::span<const ScopePattern> fs_scope_deny() noexcept {
    return kGrant.fs_deny;
}

bool admits_microphone(std::string_view window_label) noexcept {
    return std::ranges::find(kAppWindows, window_label) != std::end(kAppWindows);
}

bool admits(std::string_view window_label, std::string_view command_key, bool local_origin) noexcept {
    // Every entry of the grant is for the application's own pages.
    if (!local_origin) return false;
    std::uint8_t bit = 0;
    for (std::size_t i = 0; i < kGrant.windows.size(); ++i)
        if (kGrant.windows[i] == window_label) bit = static_cast<std::uint8_t>(1u << i);
    if (bit == 0) return false;
    if (!command_key.starts_with(kPluginPrefix)) return false;
    std::string_view rest = command_key.substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    std::string_view group = rest.substr(0, bar);
    std::string_view command = rest.substr(bar + 1);
    const auto* it =
        std::lower_bound(kGrant.commands.begin(), kGrant.commands.end(), 0,
                         [&](const GrantedCommand& row, int) { return key_less(row, group, command); });
    if (it == kGrant.commands.end() || it->group != group || it->command != command) return false;
    return (it->allowed_windows & bit) != 0 && (it->denied_windows & bit) == 0;
}

std::string refusal_text(std::string_view command_key) {
    std::string text = "Command ";
    text += command_key;
    text += " not allowed by ACL";
    return text;
}

}  // namespace tw::permissions
