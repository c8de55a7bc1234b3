// Handing a downloaded, verified installer over to the operating system.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tw::platform {

class Installer {
public:
    virtual ~Installer() = default;
    // Hands the installer file over. The caller has verified its signature and gives up the file: it is
    // neither changed nor removed afterwards. On a Windows desktop the installer is started in its passive
    // mode and this process ends soon after; on a Debian system the package is installed before this returns.
    // An error text when it cannot be started or does not succeed.
    virtual Result<void> hand_over(const std::filesystem::path& installer_file) = 0;
    // The entry of the update manifest's "platforms" whose file this installer takes: "windows-x86_64" for
    // the Windows installer.
    virtual std::string update_target() const = 0;
};

}  // namespace tw::platform
