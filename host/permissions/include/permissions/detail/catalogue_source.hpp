// The published permission vocabulary of the framework's built-in command groups and of the plug-ins, in the
// compact form from which the full catalogue is built at compile time (see detail/build.hpp): for each
// manifest its commands (each gets an "allow-" and a "deny-" permission) and its default set, plus the
// file-system manifest's bundles, scopes and sets.
#pragma once

#include <span>
#include <string_view>

namespace tw::permissions::detail {

struct ManifestSource {
    std::string_view name;
    std::span<const std::string_view> commands;
    std::span<const std::string_view> default_set;
};

// The command that reports the framework's own version.
inline constexpr std::string_view kFrameworkVersionCommand = "framework_version";

inline constexpr std::string_view kAutostartCommands[] = {"disable", "enable", "is_enabled"};
inline constexpr std::string_view kAutostartDefault[] = {"allow-enable", "allow-disable", "allow-is-enabled"};

inline constexpr std::string_view kClipboardCommands[] = {"clear",      "read_image",  "read_text",
                                                          "write_html", "write_image", "write_text"};

inline constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

inline constexpr std::string_view kAppCommands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "version",
    kFrameworkVersionCommand,
};
inline constexpr std::string_view kAppDefault[] = {
    "allow-version",         "allow-name",        "allow-framework-version",
    "allow-identifier",      "allow-bundle-type", "allow-register-listener",
    "allow-remove-listener",
};

inline constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
inline constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                                     "allow-emit-to"};

inline constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
inline constexpr std::string_view kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                                     "allow-rgba", "allow-size"};

inline constexpr std::string_view kMenuCommands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
inline constexpr std::string_view kMenuDefault[] = {
    "allow-append",
    "allow-create-default",
    "allow-get",
    "allow-insert",
    "allow-is-checked",
    "allow-is-enabled",
    "allow-items",
    "allow-new",
    "allow-popup",
    "allow-prepend",
    "allow-remove",
    "allow-remove-at",
    "allow-set-accelerator",
    "allow-set-as-app-menu",
    "allow-set-as-help-menu-for-nsapp",
    "allow-set-as-window-menu",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-checked",
    "allow-set-enabled",
    "allow-set-icon",
    "allow-set-text",
    "allow-text",
};

inline constexpr std::string_view kPathCommands[] = {"basename", "dirname",   "extname", "is_absolute",
                                                     "join",     "normalize", "resolve", "resolve_directory"};
inline constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

inline constexpr std::string_view kResourcesCommands[] = {"close"};
inline constexpr std::string_view kResourcesDefault[] = {"allow-close"};

inline constexpr std::string_view kTrayCommands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
inline constexpr std::string_view kTrayDefault[] = {
    "allow-get-by-id",
    "allow-new",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-icon-as-template",
    "allow-set-menu",
    "allow-set-show-menu-on-left-click",
    "allow-set-temp-dir-path",
    "allow-set-title",
    "allow-set-tooltip",
    "allow-set-visible",
};

inline constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
inline constexpr std::string_view kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                                       "allow-webview-size",
                                                       "allow-internal-toggle-devtools"};

inline constexpr std::string_view kWindowCommands[] = {
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
inline constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-internal-toggle-maximize",
};

inline constexpr std::string_view kDeepLinkCommands[] = {"get_current", "is_registered", "register",
                                                         "unregister"};
inline constexpr std::string_view kDeepLinkDefault[] = {"allow-get-current"};

inline constexpr std::string_view kFsCommands[] = {
    "copy_file",
    "create",
    "exists",
    "fstat",
    "ftruncate",
    "lstat",
    "mkdir",
    "open",
    "read",
    "read_dir",
    "read_file",
    "read_text_file",
    "read_text_file_lines",
    "read_text_file_lines_next",
    "remove",
    "rename",
    "seek",
    "size",
    "stat",
    "truncate",
    "unwatch",
    "watch",
    "write",
    "write_file",
    "write_text_file",
};
inline constexpr std::string_view kFsDefault[] = {"create-app-specific-dirs",
                                                  "read-app-specific-dirs-recursive", "deny-default"};

inline constexpr std::string_view kGlobalShortcutCommands[] = {"is_registered", "register", "register_all",
                                                               "unregister", "unregister_all"};

inline constexpr std::string_view kNotificationCommands[] = {
    "batch",
    "cancel",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_listener",
    "remove_active",
    "request_permission",
    "show",
};
inline constexpr std::string_view kNotificationDefault[] = {
    "allow-batch",
    "allow-cancel",
    "allow-check-permissions",
    "allow-create-channel",
    "allow-delete-channel",
    "allow-get-active",
    "allow-get-pending",
    "allow-is-permission-granted",
    "allow-list-channels",
    "allow-notify",
    "allow-permission-state",
    "allow-register-action-types",
    "allow-register-listener",
    "allow-remove-active",
    "allow-request-permission",
    "allow-show",
};

inline constexpr std::string_view kPositionerCommands[] = {"move_window", "move_window_constrained",
                                                           "set_tray_icon_state"};
inline constexpr std::string_view kPositionerDefault[] = {
    "allow-move-window", "allow-move-window-constrained", "allow-set-tray-icon-state"};

inline constexpr std::string_view kProcessCommands[] = {"exit", "restart"};
inline constexpr std::string_view kProcessDefault[] = {"allow-exit", "allow-restart"};

inline constexpr std::string_view kShellCommands[] = {"execute", "kill", "open", "spawn", "stdin_write"};
inline constexpr std::string_view kShellDefault[] = {"allow-open"};

inline constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install",
                                                        "install"};
inline constexpr std::string_view kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install",
                                                       "allow-download-and-install"};

// The manifests in catalogue order.
inline constexpr ManifestSource kManifests[] = {
    {"autostart", kAutostartCommands, kAutostartDefault},
    {"clipboard-manager", kClipboardCommands, {}},
    {"core", {}, kCoreDefault},
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"deep-link", kDeepLinkCommands, kDeepLinkDefault},
    {"fs", kFsCommands, kFsDefault},
    {"global-shortcut", kGlobalShortcutCommands, {}},
    {"notification", kNotificationCommands, kNotificationDefault},
    {"positioner", kPositionerCommands, kPositionerDefault},
    {"process", kProcessCommands, kProcessDefault},
    {"shell", kShellCommands, kShellDefault},
    {"updater", kUpdaterCommands, kUpdaterDefault},
};

// ---- The file-system manifest beyond its command pairs ----

inline constexpr std::string_view kFsManifest = "fs";

// Allow permissions of the naming rule that allow more than their own command.
struct WiderAllow {
    std::string_view id;
    std::span<const std::string_view> allow;
};
inline constexpr std::string_view kReadTextFileLinesAllows[] = {"read_text_file_lines",
                                                                "read_text_file_lines_next"};
inline constexpr std::string_view kWriteFileAllows[] = {"write_file", "open", "write"};
inline constexpr WiderAllow kFsWiderAllows[] = {
    {"allow-read-text-file-lines", kReadTextFileLinesAllows},
    {"allow-write-file", kWriteFileAllows},
};

// Bundles of commands (two of them also name a scope as a command, carried over as it stands).
inline constexpr std::string_view kReadAll[] = {"read_dir",
                                                "read_file",
                                                "read",
                                                "open",
                                                "read_text_file",
                                                "read_text_file_lines",
                                                "read_text_file_lines_next",
                                                "seek",
                                                "stat",
                                                "lstat",
                                                "fstat",
                                                "exists",
                                                "watch",
                                                "unwatch"};
inline constexpr std::string_view kReadDirs[] = {"read_dir", "stat", "lstat", "fstat", "exists"};
inline constexpr std::string_view kReadFiles[] = {"read_file",
                                                  "read",
                                                  "open",
                                                  "read_text_file",
                                                  "read_text_file_lines",
                                                  "read_text_file_lines_next",
                                                  "seek",
                                                  "stat",
                                                  "lstat",
                                                  "fstat",
                                                  "exists"};
inline constexpr std::string_view kReadMeta[] = {"read_dir", "stat", "lstat", "fstat", "exists", "size"};
inline constexpr std::string_view kWriteAll[] = {"mkdir",      "create",         "copy_file", "remove",
                                                 "rename",     "truncate",       "ftruncate", "write",
                                                 "write_file", "write_text_file"};
inline constexpr std::string_view kWriteFiles[] = {"create", "copy_file",  "remove",
                                                   "rename", "truncate",   "ftruncate",
                                                   "write",  "write_file", "write_text_file"};
inline constexpr std::string_view kCreateAppSpecificDirs[] = {"mkdir", "scope-app-index"};
inline constexpr std::string_view kReadAppSpecificDirsRecursive[] = {
    "read_dir", "read_file",          "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
    "exists",   "scope-app-recursive"};

struct Bundle {
    std::string_view id;
    std::span<const std::string_view> allow;
};
inline constexpr Bundle kFsBundles[] = {
    {"read-all", kReadAll},
    {"read-dirs", kReadDirs},
    {"read-files", kReadFiles},
    {"read-meta", kReadMeta},
    {"write-all", kWriteAll},
    {"write-files", kWriteFiles},
    {"create-app-specific-dirs", kCreateAppSpecificDirs},
    {"read-app-specific-dirs-recursive", kReadAppSpecificDirsRecursive},
};

// Permissions that hold no command and an empty scope.
inline constexpr std::string_view kFsEmptyPermissions[] = {"deny-webview-data-linux",
                                                           "deny-webview-data-windows", "scope"};

// The path variables that have scope permissions and sets, and the five application folders of the "app"
// base.
inline constexpr std::string_view kFsPathVariables[] = {
    "$APPCACHE", "$APPCONFIG", "$APPDATA",  "$APPLOCALDATA", "$APPLOG",  "$AUDIO", "$CACHE",    "$CONFIG",
    "$DATA",     "$DESKTOP",   "$DOCUMENT", "$DOWNLOAD",     "$EXE",     "$FONT",  "$HOME",     "$LOCALDATA",
    "$LOG",      "$PICTURE",   "$PUBLIC",   "$RESOURCE",     "$RUNTIME", "$TEMP",  "$TEMPLATE", "$VIDEO",
};
inline constexpr std::string_view kFsAppBase = "app";
inline constexpr std::string_view kFsAppFolders[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE",
                                                     "$APPLOG"};

// The six sets of each base: name suffix, command bundle and scope permission suffix.
struct BaseSet {
    std::string_view suffix;
    std::string_view bundle;
    std::string_view scope_suffix;
};
inline constexpr BaseSet kFsBaseSets[] = {
    {"-meta", "read-meta", "-index"}, {"-meta-recursive", "read-meta", "-recursive"},
    {"-read", "read-all", ""},        {"-read-recursive", "read-all", "-recursive"},
    {"-write", "write-all", ""},      {"-write-recursive", "write-all", "-recursive"},
};

inline constexpr std::string_view kFsDenyDefaultMembers[] = {"deny-webview-data-linux",
                                                             "deny-webview-data-windows"};

}  // namespace tw::permissions::detail
