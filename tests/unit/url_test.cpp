// The URL rules of every caller: the updater's and the model download's https addresses, live dictation's
// wss address, the development server and update endpoint settings, the upload's target, and the transport's
// request targets.
#include "net/url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/build_settings.hpp"
#include "dictate/live_stream.hpp"
#include "net/https_client.hpp"
#include "recording/upload.hpp"

namespace tw {
namespace {

TEST(Url, EachCallerAdmitsItsSchemesWithAHostAndAValidPort) {
    struct Case {
        const char* text;
        std::initializer_list<std::string_view> schemes;
        bool user_info;    // the upload's rules: user information admitted, the target taken as written
        const char* host;  // nullptr: refused
        uint16_t port;
        const char* target;
        const char* reason;  // of a refusal; "scheme" for one on the scheme alone
    } cases[] = {
        // https, as the updater and the model download take it.
        {"https://updates.tallowick.example/downloads/desktop/latest.json",
         {"https"},
         false,
         "updates.tallowick.example",
         443,
         "/downloads/desktop/latest.json",
         nullptr},
        {"HTTPS://Example.com:8443?x=1#frag", {"https"}, false, "Example.com", 8443, "/?x=1", nullptr},
        {"https://[::1]:9/a", {"https"}, false, "::1", 9, "/a", nullptr},
        {"https://127.0.0.1", {"https"}, false, "127.0.0.1", 443, "/", nullptr},
        {"https://a/p%20q?r=%2F", {"https"}, false, "a", 443, "/p%20q?r=%2F", nullptr},
        {"http://updates.tallowick.example/latest.json", {"https"}, false, nullptr, 0, nullptr, "scheme"},
        {"ftp://a/b", {"https"}, false, nullptr, 0, nullptr, "scheme"},
        {"https://user:pw@a/b", {"https"}, false, nullptr, 0, nullptr, "user information is not allowed"},
        {"https:///path", {"https"}, false, nullptr, 0, nullptr, "no host"},
        {"https:/path", {"https"}, false, nullptr, 0, nullptr, "no host"},
        {"https://a:0/", {"https"}, false, nullptr, 0, nullptr, "invalid port"},
        {"https://a:99999/", {"https"}, false, nullptr, 0, nullptr, "invalid port"},
        {"https://a:/", {"https"}, false, nullptr, 0, nullptr, "invalid port"},
        {"https://a:8x/", {"https"}, false, nullptr, 0, nullptr, "malformed URL"},
        {"https://[::1/", {"https"}, false, nullptr, 0, nullptr, "malformed URL"},
        {"https://[v1.x]/", {"https"}, false, nullptr, 0, nullptr, "invalid host"},
        {"https://a%2eb/", {"https"}, false, nullptr, 0, nullptr, "invalid host"},
        {"https://a/b c", {"https"}, false, nullptr, 0, nullptr, "invalid character"},
        {"https://a/b\r\nX: 1", {"https"}, false, nullptr, 0, nullptr, "invalid character"},
        {"https://a\\b/", {"https"}, false, nullptr, 0, nullptr, "malformed URL"},
        {"updates.tallowick.example/latest.json",
         {"https"},
         false,
         nullptr,
         0,
         nullptr,
         "not an absolute URL"},
        // wss, as live dictation takes it.
        {"wss://127.0.0.1:4443/ws/dictate", {"wss"}, false, "127.0.0.1", 4443, "/ws/dictate", nullptr},
        {"wss://api.example", {"wss"}, false, "api.example", 443, "/", nullptr},
        {"ws://api.example/ws", {"wss"}, false, nullptr, 0, nullptr, "scheme"},
        {"https://api.example/ws", {"wss"}, false, nullptr, 0, nullptr, "scheme"},
        // http or https, as the development server, the upload (user information admitted) and the API
        // origin take it.
        {"http://localhost:1420", {"http", "https"}, false, "localhost", 1420, "/", nullptr},
        {"http://u:p@h/k?X-Sig=a%2Bb", {"http", "https"}, true, "h", 80, "/k?X-Sig=a%2Bb", nullptr},
        {"https://h:9/b?range=[1-2]&k={a,b}#f",
         {"http", "https"},
         true,
         "h",
         9,
         "/b?range=[1-2]&k={a,b}",
         nullptr},
        {"https://h:9x/b", {"http", "https"}, true, nullptr, 0, nullptr, "malformed URL"},
        {"file:///etc/passwd", {"http", "https"}, true, nullptr, 0, nullptr, "scheme"},
        {"-o/tmp/x", {"http", "https"}, true, nullptr, 0, nullptr, "not an absolute URL"},
        {"http:/h", {"http", "https"}, true, nullptr, 0, nullptr, "no host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto u = net::parse_url(c.text, {c.schemes, c.user_info, c.user_info});
        if (!c.host) {
            EXPECT_FALSE(u.endpoint);
            if (std::string_view(c.reason) == "scheme")
                EXPECT_TRUE(u.other_scheme);
            else
                EXPECT_EQ(u.reason, c.reason);
            continue;
        }
        ASSERT_TRUE(u.endpoint) << u.reason;
        EXPECT_EQ(u.endpoint->host, c.host);
        EXPECT_EQ(u.endpoint->port, c.port);
        EXPECT_EQ(u.endpoint->target, c.target);
    }
}

TEST(Url, CallersNameTheirRefusals) {
    struct Case {
        std::string got;
        std::string expected;
    } cases[] = {
        {net::parse_https_url("http://u.example/latest.json").error(),
         "refusing the update address \"http://u.example/latest.json\": only https is allowed"},
        {net::parse_https_url("https://u.example:0/", "speech model address").error(),
         "invalid speech model address \"https://u.example:0/\": invalid port"},
        {dictate::parse_wss_url("https://api.example/ws").error(),
         "unsupported URL (expected wss://): https://api.example/ws"},
        {dictate::parse_wss_url("wss://user@api.example/ws").error(),
         "invalid URL: user information is not allowed"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_TRUE(recording::is_http_url("HTTP://h/k"));
    EXPECT_FALSE(recording::is_http_url("http://"));
}

TEST(Url, DerivedAddressesKeepTheHostAndPort) {
    struct Case {
        const char* origin;
        const char* websocket;  // nullptr: none
    } cases[] = {
        {"https://api.tallowick.example", "wss://api.tallowick.example"},
        {"http://127.0.0.1:4500/", "ws://127.0.0.1:4500"},
        {"https://[::1]:443", "wss://[::1]"},
        {"ftp://a", nullptr},
    };
    for (const auto& c : cases) {
        auto ws = net::websocket_origin(c.origin);
        EXPECT_EQ(ws.value_or("none"), c.websocket ? c.websocket : "none") << c.origin;
    }
    auto api = net::parse_url(config::build::kApiOrigin, {{"http", "https"}});
    ASSERT_TRUE(api.endpoint);
    EXPECT_EQ(dictate::default_live_url(), "wss://" + api.endpoint->authority() + "/ws/dictate");
}

TEST(Url, RequestTargetsGiveTheDecodedPathAndOneParameter) {
    struct Case {
        const char* target;
        const char* path;  // nullptr: refused
        const char* token;
    } cases[] = {
        {"/index.html?token=ab12", "/index.html", "ab12"},
        {"/__tw/ipc?x=1&token=ab12&token=cd", "/__tw/ipc", "ab12"},
        {"/assets/a%20b.js", "/assets/a b.js", ""},
        {"/?tokenx=1&token", "/", ""},
        {"/a?token=a%2Bb", "/a", "a+b"},
        {"http://127.0.0.1/a", nullptr, nullptr},
        {"/a b", nullptr, nullptr},
        {"/a%zz", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto t = net::parse_request_target(c.target, "token");
        if (!c.path) {
            EXPECT_FALSE(t);
            continue;
        }
        ASSERT_TRUE(t);
        EXPECT_EQ(t->path, c.path);
        EXPECT_EQ(t->param, c.token);
    }
}

}  // namespace
}  // namespace tw
