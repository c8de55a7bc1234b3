#include "config/context.hpp"

#include <charconv>
#include <optional>
#include <stdexcept>

#include "assets/interface_table.hpp"
#include "base/test_settings.hpp"
#include "config/build_settings.hpp"
#include "config/grant.hpp"
#include "config/window_icon.hpp"
#include "net/url.hpp"

namespace tw::config {

std::string content_security_policy() { return content_security_policy(build::kReportingDsnOrigin); }

std::string content_security_policy(std::string_view reporting_dsn_origin) {
    using namespace build;
    std::string storage = std::string(kStorageHostPattern) + " " + kStoragePublicHostPattern;
    std::string dsn = reporting_dsn_origin.empty() ? "" : " " + std::string(reporting_dsn_origin);
    // The pairing relay's WebSocket is on the API origin with "ws" for "http"; the web view does not count an
    // https source as admitting wss.
    const auto ws = net::websocket_origin(kApiOrigin);
    const std::string relay = ws ? " " + *ws : "";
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
    if (!net::parse_url(url, {{"http", "https"}}).endpoint)
        throw std::runtime_error("invalid development server URL \"" + std::string(url) + "\"");
}

bool is_https(std::string_view url) {
    return net::parse_url(url, {{"https"}}).endpoint.has_value();
}

}  // namespace

UpdaterSettings updater_settings() {
    UpdaterSettings s{build::kUpdateEndpoint, build::kUpdaterPubkey};
    if (auto endpoint = test_setting("TALLOWICK_UPDATE_ENDPOINT")) {
        if (!is_https(*endpoint))
            throw std::runtime_error("TALLOWICK_UPDATE_ENDPOINT \"" + *endpoint + "\" is not an https URL");
        s.endpoint = std::move(*endpoint);
    }
    if (auto pubkey = test_setting("TALLOWICK_UPDATER_PUBKEY")) s.pubkey = std::move(*pubkey);
    return s;
}

Result<uint16_t> port_setting(const char* value) {
    if (value == nullptr || *value == '\0') return uint16_t{0};
    const std::string_view text(value);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return err("TALLOWICK_PORT must be a port number from 1 to 65535, not \"" + std::string(text) + "\"");
    return static_cast<uint16_t>(port);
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
    ctx.microphone = &permissions::admits_microphone;
    ctx.default_window_icon = assets::default_window_icon();
    return ctx;
}

}  // namespace tw::config
