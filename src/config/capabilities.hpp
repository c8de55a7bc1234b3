// The capabilities of the interface windows: which catalogue permissions each window label is given. Every
// capability here is for pages of the application's own (local) origin; none names a remote origin or a
// webview label.
#pragma once

#include "permissions/detail/capability.hpp"

namespace tw::permissions::detail {

inline constexpr std::string_view kAppWindows[] = {"dictate-hud", "main"};
inline constexpr std::string_view kAppFsScope[] = {"$APPDATA/**", "$TEMP/**"};
inline constexpr PermissionRef kAppPermissions[] = {
    {"core:default"},
    {"core:window:allow-center"},
    {"core:window:allow-close"},
    {"core:window:allow-hide"},
    {"core:window:allow-set-focus"},
    {"core:window:allow-set-position"},
    {"core:window:allow-set-size"},
    {"core:window:allow-show"},
    {"autostart:default"},
    {"clipboard-manager:allow-write-text"},
    {"deep-link:default"},
    {"fs:default"},
    {"fs:scope", kAppFsScope},
    {"notification:default"},
    {"positioner:default"},
    {"process:allow-restart"},
    {"shell:allow-open"},
    {"updater:default"},
};

// The region selector only reports its result and its cancellation as events.
inline constexpr std::string_view kRegionSelectorWindows[] = {"region-selector"};
inline constexpr PermissionRef kRegionSelectorPermissions[] = {
    {"core:event:allow-emit"},
};

inline constexpr Capability kCapabilities[] = {
    {"app", kAppWindows, kAppPermissions},
    {"region-selector-events", kRegionSelectorWindows, kRegionSelectorPermissions},
};

}  // namespace tw::permissions::detail
