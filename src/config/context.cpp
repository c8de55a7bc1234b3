#include "config/context.hpp"

#include <cctype>
#include <cstdlib>
#include <optional>
#include <regex>
#include <stdexcept>

#include "assets/interface_table.hpp"
#include "config/window_icon.hpp"
#include "config/build_settings.hpp"
#include "config/grant.hpp"

namespace tw::config {

std::string content_security_policy() { return content_security_policy(build::kReportingDsnOrigin); }

std::string content_security_policy(std::string_view reporting_dsn_origin) {
    using namespace build;
    std::string storage = std::string(kStorageHostPattern) + " " + kStoragePublicHostPattern;
    std::string dsn = reporting_dsn_origin.empty() ? "" : " " + std::string(reporting_dsn_origin);
    // The pairing relay's WebSocket is on the API origin with "ws" for "http"; the web view does not count an
    // https source as admitting wss.
    const std::string api(kApiOrigin);
    const std::string relay = api.rfind("http", 0) == 0 ? " ws" + api.substr(4) : "";
    const std::string directives[] = {
        "default-src 'self'",
        "script-src 'self' 'unsafe-inline'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' https: data: blob:",
        std::string("media-src 'self' ") + kApiOrigin + " " + storage + " blob:",
        std::string("connect-src 'self' ") + kApiOrigin + relay + " " + storage + " " + kReportingHostPattern + " " +
            kAnalyticsHostPattern + dsn,
        "font-src 'self' data:",
    };
    std::string csp;
    for (const auto& d : directives) {
        if (!csp.empty()) csp += "; ";
        csp += d;
    }
    return csp;
}

namespace {

// The development server URL must be an absolute http(s) URL with a host.
void check_url(std::string_view url) {
    static const std::regex form(R"(https?://[A-Za-z0-9.\-\[\]:]+(/.*)?)");
    if (!std::regex_match(url.begin(), url.end(), form))
        throw std::runtime_error("invalid development server URL \"" + std::string(url) + "\"");
}

// The variable's value when it is set and not empty.
std::optional<std::string> env_setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

UpdaterSettings updater_settings() {
    UpdaterSettings s{build::kUpdateEndpoint, build::kUpdaterPubkey};
    if (auto endpoint = env_setting("TALLOWICK_UPDATE_ENDPOINT")) {
        if (!is_https(*endpoint))
            throw std::runtime_error("TALLOWICK_UPDATE_ENDPOINT \"" + *endpoint + "\" is not an https URL");
        s.endpoint = std::move(*endpoint);
    }
    if (auto pubkey = env_setting("TALLOWICK_UPDATER_PUBKEY")) s.pubkey = std::move(*pubkey);
    return s;
}

host::Context make_context() {
    host::Context ctx;
    auto& c = ctx.config;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kIdentifier;
    c.dev_url = build::kDevServerUrl;
    check_url(c.dev_url);
    c.frontend_dist = "../dist";

    host::WindowOptions main;
    main.label = "main";
    main.url = "index.html";
    main.title = kProductName;
    main.width = 480;
    main.height = 760;
    main.min_width = 420;
    main.min_height = 600;
    main.center = true;
    c.windows.push_back(main);

    c.csp = content_security_policy();
    c.with_global_api = true;
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    c.plugins["deep-link"] = {{"desktop", {{"schemes", {kDeepLinkScheme}}}}};
    c.plugins["positioner"] = nullptr;
    c.plugins["shell"] = {{"open", kShellOpenPattern}};
    auto updater = updater_settings();
    c.plugins["updater"] = {{"endpoints", {updater.endpoint}}, {"pubkey", updater.pubkey}};

    auto version = host::SemVer::parse(kVersion);
    if (!version) throw std::runtime_error(version.error());
    ctx.package = host::PackageInfo{kProductName, *version, "", "", kPackageName};
    ctx.assets = &assets::interface_table();
    ctx.authority = &permissions::admits;
    ctx.default_window_icon = assets::default_window_icon();
    return ctx;
}

}  // namespace tw::config
