// The shape of a capability: which catalogue permissions a set of window labels is given. An application
// lists its windows' capabilities with these records and resolves its grant from them.
#pragma once

#include <span>
#include <string_view>

namespace tw::permissions::detail {

// A permission named by a capability: "manifest:identifier" ("core:default" names the default set of "core"),
// optionally with scope values (paths) added to the permission's own scope.
struct PermissionRef {
    std::string_view id;
    std::span<const std::string_view> scope_allow = {};
    std::span<const std::string_view> scope_deny = {};
};

struct Capability {
    std::string_view identifier;
    std::span<const std::string_view> windows;  // exact labels
    std::span<const PermissionRef> permissions;
};
}  // namespace tw::permissions::detail
