// The permission catalogue of the framework's built-in command groups and of its plug-ins: the permissions a
// capability may name, the commands each allows or denies, the paths a scope permission opens, and the sets
// and default sets that gather them. Compiled-in constant data; the grant (grant.hpp) is resolved from it at
// build time, and no run-time decision reads it.
#pragma once

#include <span>
#include <string_view>

namespace tw::permissions {

struct Permission {
    std::string_view id;
    std::span<const std::string_view> allow;  // command names
    std::span<const std::string_view> deny;
    std::span<const std::string_view> scope_allow;  // the `path` of each scope value
    std::span<const std::string_view> scope_deny;
};

struct PermissionSet {
    std::string_view id;
    // Identifiers of this manifest's permissions and sets, or "manifest:default" of another manifest.
    std::span<const std::string_view> members;
};

struct Manifest {
    std::string_view name;                    // "fs", "core:window", ...
    PermissionSet default_set;                // id "default"
    std::span<const Permission> permissions;  // ordered by id
    std::span<const PermissionSet> sets;      // ordered by id
};

// The manifests in catalogue order (ordered by name).
std::span<const Manifest> catalogue() noexcept;

}  // namespace tw::permissions
