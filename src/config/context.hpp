// The built-in application context: identity, the main window, the content-security policy, the plug-in
// settings and the package information. Fixed when the executable is built, except for the updater's two
// test settings in the tests' builds (updater_settings).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/identity.hpp"
#include "host/app.hpp"

namespace tw::config {

inline constexpr const char* kShellOpenPattern =
    R"(((mailto:\w+.+)|(tel:\+?\w+.*)|(https?://\w+.+)|(x-apple\.systempreferences:com\.apple\.preference\.security\?Privacy_[A-Za-z]+)))";

// The seven directives, joined by "; ". connect-src admits the API origin and its WebSocket form (the pairing
// relay), and ends with the origin of the error-reporting DSN when the
// build sets one.
std::string content_security_policy();
// The same with this DSN origin ("" for none).
std::string content_security_policy(std::string_view reporting_dsn_origin);

// The updater's manifest address and public key. In a build that honours the test settings
// (base/test_settings.hpp), TALLOWICK_UPDATE_ENDPOINT and TALLOWICK_UPDATER_PUBKEY, when set and not empty,
// replace this build's settings, so that tests and local runs reach a stand-in of the service
// (docs/cloud-stand-in.md); the packaged program always has the built-in ones. Throws when
// TALLOWICK_UPDATE_ENDPOINT is not an https URL; the updater checks the rest of both values as it checks the
// built-in ones.
struct UpdaterSettings {
    std::string endpoint;
    std::string pubkey;
};
UpdaterSettings updater_settings();

// The loopback transport's port from TALLOWICK_PORT's value: 0 (any free port) when it is unset or empty,
// otherwise a whole number from 1 to 65535 written in decimal digits alone; anything else is refused with
// "TALLOWICK_PORT must be a port number from 1 to 65535, not \"...\"".
Result<uint16_t> port_setting(const char* value);

// The whole context. Throws when a constant does not parse (the version, the development server URL), and
// when the updater's settings are refused.
host::Context make_context();

}  // namespace tw::config
