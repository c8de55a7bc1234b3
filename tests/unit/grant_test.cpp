// The resolved grant against the admitted and refused command lists written out independently of the
// catalogue.
#include "config/grant.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "allocation_count.hpp"
#include "permissions/catalogue.hpp"

namespace tw::permissions {
namespace {

using Groups = std::map<std::string, std::vector<std::string>>;

// The framework and plug-in commands the interface windows "main" and "dictate-hud" may invoke, by group.
const Groups kAdmitted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
      "framework_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"clipboard-manager", {"write_text"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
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
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"positioner", {"move_window", "move_window_constrained", "set_tray_icon_state"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "center",
      "close",
      "current_monitor",
      "cursor_position",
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
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "set_focus",
      "set_position",
      "set_size",
      "show",
      "theme",
      "title"}},
};

// The commands the catalogue offers and no window is admitted to.
const Groups kRefused = {
    {"app",
     {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
      "set_app_theme", "set_dock_visibility"}},
    {"clipboard-manager", {"clear", "read_image", "read_text", "write_html", "write_image"}},
    {"deep-link", {"is_registered", "register", "unregister"}},
    {"fs",
     {"copy_file", "create", "fstat", "ftruncate", "lstat", "open", "read", "remove", "rename", "seek",
      "size", "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"}},
    {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
    {"process", {"exit"}},
    {"shell", {"execute", "kill", "spawn", "stdin_write"}},
    {"webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
      "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
    {"window",
     {"create",
      "destroy",
      "maximize",
      "minimize",
      "request_user_attention",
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
      "set_focusable",
      "set_fullscreen",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "start_dragging",
      "start_resize_dragging",
      "toggle_maximize",
      "unmaximize",
      "unminimize"}},
};

const std::vector<std::string> kWindows = {"main", "dictate-hud", "region-selector"};

std::string key(const std::string& group, const std::string& command) {
    return "plugin:" + group + "|" + command;
}

std::set<std::string> keys_of(const Groups& groups) {
    std::set<std::string> out;
    for (const auto& [group, commands] : groups)
        for (const auto& c : commands) out.insert(key(group, c));
    return out;
}

// The keys the resolved table grants to one window.
std::set<std::string> granted_to(std::string_view label) {
    auto labels = window_labels();
    std::uint8_t bit = 0;
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == label) bit = static_cast<std::uint8_t>(1u << i);
    std::set<std::string> out;
    for (const auto& row : granted_commands())
        if ((row.allowed_windows & bit) != 0 && (row.denied_windows & bit) == 0)
            out.insert(key(std::string(row.group), std::string(row.command)));
    return out;
}

TEST(Grant, ResolvesToExactlyTheAdmittedKeysPerWindow) {
    const auto expected = keys_of(kAdmitted);
    ASSERT_EQ(kAdmitted.size(), 18u);
    ASSERT_EQ(expected.size(), 134u);

    EXPECT_EQ(granted_to("main"), expected);
    EXPECT_EQ(granted_to("dictate-hud"), expected);
    EXPECT_EQ(granted_to("region-selector"), std::set<std::string>{"plugin:event|emit"});
    EXPECT_EQ(granted_commands().size(), 134u);

    // The run-time check agrees with the table, key by key.
    for (const auto& k : expected) {
        EXPECT_TRUE(admits("main", k, true)) << k;
        EXPECT_TRUE(admits("dictate-hud", k, true)) << k;
        EXPECT_EQ(admits("region-selector", k, true), k == "plugin:event|emit") << k;
    }
}

TEST(Grant, RefusesEveryOtherCommandOfTheCatalogueFromEveryWindow) {
    for (const auto& k : keys_of(kRefused))
        for (const auto& w : kWindows) EXPECT_FALSE(admits(w, k, true)) << w << " " << k;
}

// What the catalogue offers per group is what the grant admits plus what it refuses; the file-system group
// also offers the two scope names that two of its permissions list as commands.
TEST(Grant, AdmittedAndRefusedCoverTheCatalogueCommands) {
    std::map<std::string, std::set<std::string>> offered;
    for (const auto& m : catalogue()) {
        std::string group(m.name.starts_with("core:") ? m.name.substr(5) : m.name);
        for (const auto& p : m.permissions)
            for (auto c : p.allow) offered[group].insert(std::string(c));
        for (const auto& p : m.permissions)
            for (auto c : p.deny) offered[group].insert(std::string(c));
    }
    std::map<std::string, std::set<std::string>> listed;
    for (const auto* table : {&kAdmitted, &kRefused})
        for (const auto& [group, commands] : *table) listed[group].insert(commands.begin(), commands.end());
    EXPECT_EQ(offered, listed);
    EXPECT_EQ(offered["fs"].size(), 27u);
    EXPECT_EQ(offered["window"].size(), 76u);
}

struct Case {
    const char* window;
    const char* key;
    bool local;
    bool admitted;
};

TEST(Grant, AdmissionCases) {
    const Case cases[] = {
        {"main", "plugin:event|listen", true, true},
        {"dictate-hud", "plugin:event|listen", true, true},
        {"dictate-hud", "plugin:event|unlisten", true, true},
        {"region-selector", "plugin:event|listen", true, false},
        {"region-selector", "plugin:event|emit", true, true},
        {"region-selector", "plugin:event|emit_to", true, false},
        {"region-selector", "plugin:window|show", true, false},
        {"dictate-hud", "plugin:window|start_dragging", true, false},
        {"main", "plugin:window|create", true, false},
        {"main", "plugin:fs|read_file", true, true},
        {"main", "plugin:fs|write_file", true, false},
        {"main", "plugin:fs|scope-app-index", true, true},
        {"main", "plugin:process|restart", true, true},
        {"main", "plugin:process|exit", true, false},
        {"main", "plugin:global-shortcut|register", true, false},
        // Labels other than the three exact ones.
        {"Main", "plugin:window|show", true, false},
        {"main2", "plugin:window|show", true, false},
        {" main", "plugin:window|show", true, false},
        {"xmain", "plugin:window|show", true, false},
        {"Region-selector", "plugin:event|emit", true, false},
        {"", "plugin:window|show", true, false},
        {"settings", "plugin:event|listen", true, false},
        // A page of another origin gets nothing, in any window.
        {"main", "plugin:window|show", false, false},
        {"main", "plugin:event|listen", false, false},
        {"region-selector", "plugin:event|emit", false, false},
        // Keys that are not "plugin:" + group + "|" + command of the table.
        {"main", "plugin:event", true, false},
        {"main", "event|listen", true, false},
        {"main", "plugin:core:event|listen", true, false},
        {"main", "plugin:event|listen|x", true, false},
        {"main", "plugin:event|", true, false},
        {"main", "plugin:|listen", true, false},
        {"main", "plugin:EVENT|listen", true, false},
        {"main", "plugin:event|Listen", true, false},
        {"main", "plugin:window|show ", true, false},
        {"main", "dictate_hud_drag", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(admits(c.window, c.key, c.local), c.admitted)
            << c.window << " " << c.key << " local=" << c.local;
}

// The web views give the microphone to the pages of the application's own windows alone.
TEST(Grant, TheMicrophoneIsTheAppWindowsAlone) {
    for (std::string_view label : {"main", "dictate-hud"}) EXPECT_TRUE(admits_microphone(label)) << label;
    for (std::string_view label : {"region-selector", "Main", "main2", "", "settings"})
        EXPECT_FALSE(admits_microphone(label)) << label;
}

TEST(Grant, AdmissionAllocatesNothing) {
    const char* keys[] = {"plugin:event|listen", "plugin:window|create", "plugin:zzz|zzz", "nothing"};
    const char* windows[] = {"main", "region-selector", "other"};
    long before = tw_test_allocation_count();
    int admitted = 0;
    for (const char* w : windows)
        for (const char* k : keys) admitted += admits(w, k, true) ? 1 : 0;
    EXPECT_EQ(tw_test_allocation_count(), before);
    EXPECT_EQ(admitted, 1);
}

TEST(Grant, RefusalText) {
    EXPECT_EQ(refusal_text("plugin:event|listen"), "Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(refusal_text("plugin:window|create"), "Command plugin:window|create not allowed by ACL");
}

TEST(Grant, FileSystemScopeIsAppDataAndTempAtAnyDepth) {
    auto allow = fs_scope_allow();
    ASSERT_EQ(allow.size(), 2u);
    EXPECT_EQ(allow[0].base, ScopeBase::app_data);
    EXPECT_EQ(allow[0].reach, ScopeReach::descendants);
    EXPECT_EQ(allow[1].base, ScopeBase::temp);
    EXPECT_EQ(allow[1].reach, ScopeReach::descendants);
    EXPECT_TRUE(fs_scope_deny().empty());
}

}  // namespace
}  // namespace tw::permissions
