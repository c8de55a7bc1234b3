// Updates on a Debian system: the verified package is installed as the administrator by the package's own
// privileged step, /usr/lib/tallowick/install-update (tools/install_update), run through pkexec (PolicyKit
// asks for the administrator's password). That step checks the file again itself, on a copy the user cannot
// write, against the key built into it and the version offered, and installs it with apt-get without removing
// any package; so the package manager stays the owner of the program's files and its dependencies are
// resolved as for any other package.
#pragma once

#include <memory>
#include <string>

#include "platform/installer.hpp"
#include "platform/process.hpp"

namespace tw::platform::linux_desktop {

struct DebianInstallerOptions {
    // Absolute paths: nothing is looked up on the PATH for a program that runs as the administrator.
    std::string pkexec = "/usr/bin/pkexec";
    std::string helper = "/usr/lib/tallowick/install-update";
};

// `hand_over` runs `pkexec install-update FILE VERSION SIGNATURE` and waits for it; the file and its folder are
// removed once installed. Its errors say why: no privileged step installed, the password was not given, no
// authentication agent is there, or the step's own reason (its last line, apt-get's last words among them).
// The manifest's entry is "linux-<machine>-deb".
std::shared_ptr<Installer> make_debian_installer(std::shared_ptr<Processes> processes,
                                                 DebianInstallerOptions options = {});

}  // namespace tw::platform::linux_desktop
