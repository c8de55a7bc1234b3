// The built-in application context: identity, the main window, the content-security policy, the plug-in
// settings and the package information. Fixed when the executable is built.
#pragma once

#include <string>
#include <string_view>

#include "config/identity.hpp"
#include "host/app.hpp"

namespace tw::config {

inline constexpr const char* kShellOpenPattern =
    R"(((mailto:\w+.+)|(tel:\+?\w+.*)|(https?://\w+.+)|(x-apple\.systempreferences:com\.apple\.preference\.security\?Privacy_[A-Za-z]+)))";

// The seven directives, joined by "; ". connect-src ends with the origin of the error-reporting DSN when the
// build sets one.
std::string content_security_policy();
// The same with this DSN origin ("" for none).
std::string content_security_policy(std::string_view reporting_dsn_origin);

// The whole context. Throws when a constant does not parse (the version, the development server URL).
host::Context make_context();

}  // namespace tw::config
