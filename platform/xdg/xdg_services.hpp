// The desktop's registrations written as the freedesktop specifications say: the handler of a URL scheme and
// the start at login.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace tw::platform::xdg {

// A scheme's handler is the desktop entry "<scheme>-url-handler.desktop" in the user's applications folder
// ($XDG_DATA_HOME/applications: not shown in menus, MimeType x-scheme-handler/<scheme>, Exec the executable
// and
// "%u"), made the scheme's default handler with `xdg-mime default` (run through `processes`). The entry's
// icon is the one named like the executable's file.
std::shared_ptr<UrlSchemes> make_url_schemes(std::shared_ptr<Processes> processes);

// Start at login is the autostart entry $XDG_CONFIG_HOME/autostart/<desktop_id>.desktop, which starts the
// executable with the arguments given to `enable`; `disable` removes it. An entry that the user turned off
// (Hidden=true, or X-GNOME-Autostart-enabled=false) is not enabled.
std::shared_ptr<Autostart> make_autostart(std::string name, std::string desktop_id,
                                          std::filesystem::path executable);

}  // namespace tw::platform::xdg
