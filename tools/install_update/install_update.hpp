// The privileged step of an update on a Debian system: the program `install-update` that the package installs in
// /usr/lib/tallowick and that the updater runs as the administrator through pkexec (PolicyKit's action
// org.tallowick.desktop.install-update), once the user's program has downloaded and verified the update.
//
// It trusts nothing of the user's: it copies the file into a folder of its own that the user cannot write (so
// a file swapped after the user's program verified it, or while the password dialog was open, is what gets
// checked), verifies the copy's minisign signature against the key built into it, makes sure the copy is the
// package "tallowick" at exactly the version offered and newer than the installed one, and installs the copy
// with `apt-get install --no-remove -y`, so that apt-get may add dependencies but never removes a package.
// The copy goes whatever the outcome.
//
//   install-update FILE VERSION SIGNATURE
//
// SIGNATURE is the manifest's text (the base64 of the minisign signature file). The exit status is 0 when
// installed, else one of the statuses below, with the reason as the last line on standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tw::install_update {

inline constexpr int kInstalled = 0;
inline constexpr int kFailed = 1;        // the helper itself could not work (no folder, a program missing)
inline constexpr int kUsage = 2;         // arguments of another form
inline constexpr int kUnreadable = 3;    // the file is missing, no regular file, or larger than the limit
inline constexpr int kBadSignature = 4;  // the signature does not hold for the built-in key
inline constexpr int kWrongPackage = 5;  // another package, another version, or not newer than the installed one
inline constexpr int kAptFailed = 6;     // apt-get refused or failed

// The largest update package taken.
inline constexpr uint64_t kPackageLimit = 128ull << 20;

struct Options {
    std::string package = "tallowick";
    // The base64 text of the minisign public key file that updates are signed with.
    std::string pubkey;
    // Where the private copy's folder is made.
    std::filesystem::path work_dir = "/var/tmp";
    // Absolute paths: nothing is looked up on the PATH by a program that runs as the administrator.
    std::string apt_get = "/usr/bin/apt-get";
    std::string dpkg_deb = "/usr/bin/dpkg-deb";
    std::string dpkg_query = "/usr/bin/dpkg-query";
    std::string dpkg = "/usr/bin/dpkg";
    uint64_t limit = kPackageLimit;
};

struct Request {
    std::filesystem::path file;
    std::string version;
    std::string signature;
};

struct Outcome {
    int status = kInstalled;
    std::string message;  // what happened, one line
};

Outcome install(const Options& options, const Request& request);

}  // namespace tw::install_update
