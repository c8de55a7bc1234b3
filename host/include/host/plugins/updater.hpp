// "updater": checks the configured update manifest, downloads the offered installer with progress messages,
// verifies its minisign signature against the configured key and hands it to the platform's installer.
//
// Configuration (Context::config.plugins["updater"]): {"endpoints": [https URL, ...], "pubkey": base64 text
// of a minisign public key file}. Commands:
//   check                 {}                      -> null, or {rid, currentVersion, version, date, body}
//   download              {rid, onEvent}          -> null; the installer is kept, verified, for install
//   install               {rid}                   -> null; the verified installer goes to the installer
//   download_and_install  {rid, onEvent}          -> null
// A failure is logged and answered with its reason; the download of an install that failed is removed, and
// the same rid may be downloaded and installed again.
// onEvent is a callback of the page; it receives {"event":"Started","data":{"contentLength":N|null}}, then
// {"event":"Progress","data":{"chunkLength":N}} for every chunk received, then {"event":"Finished"} once the
// installer is complete and its signature verified.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.hpp"
#include "platform/installer.hpp"

namespace tw::host {

// The manifest's platform entry this program installs from when no installer names its own.
inline constexpr std::string_view kUpdaterTarget = "windows-x86_64";
// Manifests longer than this are refused.
inline constexpr size_t kUpdateManifestLimit = 1 << 20;
// The largest installer downloaded (the program's package is a few MiB): a longer answer, announced or not, is
// stopped there and its file removed.
inline constexpr uint64_t kUpdateInstallerLimit = 128ull << 20;

struct UpdaterOptions {
    // Receives verified installers, and names the manifest's platform entry they come from; without one,
    // install fails.
    std::shared_ptr<platform::Installer> installer;
    // PEM certificates trusted in addition to the system's trust store.
    std::vector<std::string> extra_trust_anchors_pem;
    // Connecting and the TLS handshake together; then sending the request and each read of an answer.
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds read_timeout{30'000};
    // Where the private download folders are made; empty: the system's temporary folder.
    std::filesystem::path download_dir;
    uint64_t installer_limit = kUpdateInstallerLimit;
};

std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options);

namespace updater {

struct ManifestPlatform {
    std::string url;
    std::string signature;
};

struct Manifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // The entry for the target; none when the manifest has no such entry.
    std::optional<ManifestPlatform> platform;
};

// {"version", "notes"?, "pub_date"?, "platforms": {target: {"url", "signature"}}}.
Result<Manifest> parse_manifest(std::string_view text, std::string_view target);

}  // namespace updater

}  // namespace tw::host
