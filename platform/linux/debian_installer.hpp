// Updates on a Debian system: the verified package is installed by the system's package tool, apt-get, run as
// the administrator through pkexec (PolicyKit asks for the administrator's password), so the package manager
// stays the owner of the program's files and its dependencies are resolved as for any other package.
#pragma once

#include <memory>
#include <string>

#include "platform/installer.hpp"
#include "platform/process.hpp"

namespace tw::platform::linux_desktop {

struct DebianInstallerOptions {
    // Absolute paths: nothing is looked up on the PATH for a program that runs as the administrator.
    std::string pkexec = "/usr/bin/pkexec";
    std::string apt_get = "/usr/bin/apt-get";
};

// `hand_over` runs `pkexec apt-get install -y FILE` and waits for it (the file is renamed to end in ".deb"
// first, which apt-get needs to take it as a file); the file is removed once installed. Its errors say why:
// the password was not given, no authentication agent is there, or apt-get's last words. The manifest's entry
// is "linux-<machine>-deb".
std::shared_ptr<Installer> make_debian_installer(std::shared_ptr<Processes> processes,
                                                 DebianInstallerOptions options = {});

}  // namespace tw::platform::linux_desktop
