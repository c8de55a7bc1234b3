// Plug-ins that tie the application to the desktop: one instance per user, deep links, notifications, the
// process (restart, exit) and global shortcuts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"

namespace tw::host {

// A later launch hands its command line to the running process and ends. The channel is a Unix socket at
// `socket_path` (in a folder only this user may enter). Both ends check that the other runs as this user: a
// launch sends nothing to a socket of another user and does not start then. The running process serves its
// clients side by side, each for a few seconds at most, and drops a message that is not {"args": [text...],
// "cwd": text} without answering it.
using SecondInstanceCallback =
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
std::unique_ptr<Plugin> make_single_instance_plugin(std::filesystem::path socket_path, std::vector<std::string> args,
                                                    SecondInstanceCallback callback);
// The hand-over of a later launch on its own, before anything else of the program starts: true when a running
// instance took the command line (this launch then ends), false when none runs.
Result<bool> hand_over_to_running_instance(const std::filesystem::path& socket_path,
                                           const std::vector<std::string>& args);

// "deep-link": the URLs of the configured schemes the program was started with, and the per-user registration
// of those schemes.
std::unique_ptr<Plugin> make_deep_link_plugin(std::vector<std::string> launch_args);
// Writes the per-user registration of every configured scheme; the executable's path goes into the command.
Result<void> register_deep_link_schemes(const AppHandle& app, const std::string& executable);

// "notification": permission, notifications with action types, and the listeners of the actions.
std::unique_ptr<Plugin> make_notification_plugin();

// "process": restart and exit requests.
std::unique_ptr<Plugin> make_process_plugin();

// Global shortcuts: registered by the application, presses and releases reach the handler on the loop thread.
using ShortcutHandler = std::function<void(const AppHandle&, const platform::Hotkey&, platform::KeyState)>;
std::unique_ptr<Plugin> make_global_shortcut_plugin(ShortcutHandler handler);
// What became of a kept shortcut, on the loop thread: nothing when the program holds it now, else why not.
using ShortcutHeld = std::function<void(const AppHandle&, const std::optional<std::string>& conflict)>;
// With `held`, the shortcut is kept where the desktop can wait for it (`platform::Hotkeys::keep_hotkey`): one
// that another program holds is taken once it is free, and `held` hears of every change.
Result<void> register_global_shortcut(const AppHandle& app, const platform::Hotkey& hotkey,
                                      ShortcutHeld held = {});

}  // namespace tw::host
