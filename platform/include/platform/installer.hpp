// Handing a downloaded, verified installer over to the operating system.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tw::platform {

// What the update manifest says of the installer: the version offered and the signature (the base64 text of
// the minisign signature file) that the caller verified. An installer that runs with more rights than this
// process (a Debian system's) checks the file against them itself.
struct UpdatePackage {
    std::string version;
    std::string signature;
};

class Installer {
public:
    virtual ~Installer() = default;
    // Hands the installer file over. The caller has verified its signature. After a hand-over that succeeded the
    // file is the installer's (the Debian one removes it once installed); after one that failed it is the
    // caller's again, which removes it. On a Windows desktop the installer is started in its passive
    // mode and this process ends soon after; on a Debian system the package is installed before this returns.
    // An error text when it cannot be started or does not succeed.
    virtual Result<void> hand_over(const std::filesystem::path& installer_file, const UpdatePackage& package) = 0;
    // The entry of the update manifest's "platforms" whose file this installer takes: "windows-x86_64" for
    // the Windows installer.
    virtual std::string update_target() const = 0;
};

}  // namespace tw::platform
