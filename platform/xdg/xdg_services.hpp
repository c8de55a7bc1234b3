// The desktop's registrations written as the freedesktop specifications say: the handler of a URL scheme and
// the start at login.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace tw::platform::xdg {

// Where the package puts the program: its desktop entry (a file name), found in the applications folder of one
// of the system's data folders ($XDG_DATA_DIRS, /usr/local/share:/usr/share by default), and its program,
// relative to that data folder's parent (/usr for /usr/share).
struct InstalledProgram {
    std::string entry = "tallowick.desktop";
    std::filesystem::path program = "lib/tallowick/tallowick";
};

// The handler of a scheme follows the installed program:
// - run as the installed program, the package's own entry is made the scheme's default handler with
//   `xdg-mime default` (run through `processes`), and the user's entry that an earlier version wrote
//   ("<scheme>-url-handler.desktop") is removed, so that nothing of the program stays in the user's folders
//   to point at nothing once the package is removed;
// - run as another executable (a development build) while the package is installed, the links are left to the
//   installed program: nothing is written;
// - with no package installed, the handler is the desktop entry "<scheme>-url-handler.desktop" in the user's
//   applications folder ($XDG_DATA_HOME/applications: not shown in menus, MimeType x-scheme-handler/<scheme>,
//   Exec the executable and "%u"), made the default with `xdg-mime default`; its icon is the one named like the
//   executable's file.
std::shared_ptr<UrlSchemes> make_url_schemes(std::shared_ptr<Processes> processes, InstalledProgram installed = {});

// Start at login is the autostart entry $XDG_CONFIG_HOME/autostart/<desktop_id>.desktop, which starts the
// executable with the arguments given to `enable`; `disable` removes it. An entry that the user turned off
// (Hidden=true, or X-GNOME-Autostart-enabled=false) is not enabled.
std::shared_ptr<Autostart> make_autostart(std::string name, std::string desktop_id,
                                          std::filesystem::path executable);

}  // namespace tw::platform::xdg
