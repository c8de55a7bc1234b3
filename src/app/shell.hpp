// The shell's desktop side: the setup hook and the window, tray, hotkey and second-instance callbacks.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"

namespace tw::app {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kDeepLinkPrefix = "tallowick://";

// The options of the HUD window "dictate-hud".
host::WindowOptions hud_window_options();
// Ctrl+Shift+Space.
platform::Hotkey dictate_hotkey();

// Whether the program holds the dictation hotkey, kept from the setup hook on (a managed state), so that a
// page that starts after a conflict asks for it (`dictate_desktop`) instead of missing
// "dictate://hotkey-conflict".
struct HotkeyStatus {
    std::mutex mutex;
    std::optional<std::string> conflict;  // why the program does not hold it; nothing while it does
};
// The conflict now; nothing while the hotkey is held (or before the setup hook ran).
std::optional<std::string> hotkey_conflict(const host::AppHandle& app);
// The kept hotkey was taken once free, or lost to a keymap change (on the loop thread): the log line, the
// status and the event, "dictate://hotkey-registered" (no payload) or "dictate://hotkey-conflict" (the text).
void on_dictate_hotkey_held(const host::AppHandle& app, const std::optional<std::string>& conflict);

// The setup hook: tray icon, close handler of "main", deep-link registration, HUD window, global hotkey.
Result<void> setup_app(const host::AppHandle& app);

void show_main_window(host::Window window);
std::vector<std::string> collect_deep_link_urls(const std::vector<std::string>& args);
void on_second_instance(const host::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);
void on_main_window_event(const host::AppHandle& app, const host::WindowEvent& event);
void on_tray_icon_event(const host::AppHandle& app, const platform::TrayEvent& event);
void on_dictate_hotkey(const host::AppHandle& app, const platform::Hotkey& shortcut, platform::KeyState state);

// The tray icon's image, decoded from the embedded PNG; ends the program when it does not decode.
platform::TrayIconSpec tray_icon_spec();

}  // namespace tw::app
