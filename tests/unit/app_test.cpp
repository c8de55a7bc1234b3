#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/assembly.hpp"
#include "config/build_settings.hpp"
#include "config/context.hpp"
#include "config/window_icon.hpp"
#include "host/headless.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace tw {
namespace {

using testing::Answer;
using testing::DeliveredEvent;

TEST(Assembly, TheMainWindowOpensCentredAtItsConfiguredSize) {
    platform::MonitorInfo big{"\\\\.\\DISPLAY1", 0, 0, 2560, 1440, 1.5, true};
    platform::MonitorInfo left{"\\\\.\\DISPLAY2", -1920, 0, 1920, 1080, 1.0, false};
    platform::sim::World world = platform::sim::default_world();
    world.monitors = std::make_shared<platform::sim::SimMonitors>(std::vector{left, big});
    testing::TestApp app(world);
    auto main = app.handle().get_window("main");
    ASSERT_TRUE(main);
    auto s = main->state();
    EXPECT_EQ(s.width, 720u);  // 480 logical at 1.5
    EXPECT_EQ(s.height, 1140u);
    EXPECT_EQ(s.x, (2560 - 720) / 2);
    EXPECT_EQ(s.y, (1440 - 1140) / 2);
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.focused);
    EXPECT_EQ(main->options().min_width, 420);
    EXPECT_EQ(main->options().min_height, 600);
    EXPECT_EQ(main->options().title, "Tallowick AI");
}

TEST(Assembly, ManagedStateOfOneTypeIsRegisteredOnce) {
    host::Builder builder = app::make_builder(app::Environment{});
    EXPECT_THROW(builder.manage(std::make_shared<dictate::DictateSession>()), std::logic_error);
    testing::TestApp app;
    EXPECT_FALSE(app.handle().manage(std::make_shared<dictate::DictateSession>()));
    EXPECT_TRUE(app.handle().manage(std::make_shared<int>(3)));
    EXPECT_EQ(app.handle().state<int>(), 3);
}

TEST(Assembly, OnlyTheRestartCodeEndsTheLoop) {
    testing::TestApp app;
    app.handle().request_exit(0);
    app.handle().request_exit(1);
    ASSERT_TRUE(app.handle().get_window("main")->close());
    // Still serving after the exit requests and with no window left.
    app.on_loop([] {});
    EXPECT_FALSE(app.handle().loop().ended());
    app.handle().restart();
    EXPECT_TRUE(tw::testing::eventually([&] { return app.handle().loop().ended(); }));
}

TEST(Assembly, ASetupHookFailureEndsStartUp) {
    auto run_failing = [] {
        host::Builder builder;
        builder.setup([](const host::AppHandle&) -> Result<void> { return err("tray refused"); });
        auto app = builder.build(app::create_context(), platform::sim::default_world().services(),
                                 std::make_shared<host::HeadlessWebview>());
        (*app)->run({});
    };
    EXPECT_EXIT(run_failing(), ::testing::ExitedWithCode(101), "Failed to setup app: tray refused");
}

TEST(Framework, EventsReachEveryWindowOrOneLabel) {
    testing::TestApp app;
    ASSERT_TRUE(app.handle().emit("dictate://toggle", "null"));
    ASSERT_TRUE(app.handle().emit_to("dictate-hud", "dictate://hud-shown", "null"));
    ASSERT_TRUE(app.handle().emit_to("nobody", "x", "null"));
    EXPECT_EQ(app.events(), (std::vector<DeliveredEvent>{{"main", "dictate://toggle", "null"},
                                                          {"dictate-hud", "dictate://toggle", "null"},
                                                          {"dictate-hud", "dictate://hud-shown", "null"}}));
}

TEST(Framework, PagesListenAndEmitThroughTheEventCommands) {
    testing::TestApp app;
    EXPECT_EQ(app.call("plugin:event|listen", R"({"event":"region-selector://result","target":{"kind":"Any"},"handler":4})"),
              (Answer{true, "1"}));
    EXPECT_EQ(app.call("plugin:event|emit", R"({"event":"region-selector://result","payload":{"x":1}})"),
              (Answer{true, "null"}));
    EXPECT_EQ(app.call("plugin:event|emit_to",
                         R"({"target":{"kind":"WebviewWindow","label":"main"},"event":"a-b","payload":null})"),
              (Answer{true, "null"}));
    EXPECT_EQ(app.call("plugin:event|unlisten", R"({"event":"region-selector://result","eventId":1})"),
              (Answer{true, "null"}));
    EXPECT_EQ(app.events(), (std::vector<DeliveredEvent>{{"main", "region-selector://result", R"({"x":1})"},
                                                          {"dictate-hud", "region-selector://result", R"({"x":1})"},
                                                          {"main", "a-b", "null"}}));
    EXPECT_EQ(app.call("plugin:event|emit", R"({"event":"bad name"})"),
              (Answer{false,
                      "\"invalid args `event` for command `emit`: only alphanumeric, '-', '/', ':', '_' permitted "
                      "for event names\""}));
    // Keys the grant does not name are refused before any plug-in sees them.
    EXPECT_EQ(app.call("plugin:event|nope", "{}"), (Answer{false, "\"Command plugin:event|nope not allowed by ACL\""}));
}

TEST(Framework, TheGrantDecidesPerWindowLabel) {
    testing::TestApp app;
    for (const char* label : {"region-selector", "main2"}) {
        host::WindowOptions w;
        w.label = label;
        ASSERT_TRUE(app.handle().create_window(w));
    }
    const nlohmann::json listen = nlohmann::json::parse(R"({"event":"x","handler":1})");
    const nlohmann::json emit = nlohmann::json::parse(R"({"event":"region-selector://cancelled"})");
    EXPECT_EQ(app.invoke("region-selector", "plugin:event|emit", emit), (Answer{true, "null"}));
    EXPECT_EQ(app.invoke("region-selector", "plugin:event|listen", listen),
              (Answer{false, "\"Command plugin:event|listen not allowed by ACL\""}));
    EXPECT_EQ(app.invoke("main2", "plugin:event|emit", emit),
              (Answer{false, "\"Command plugin:event|emit not allowed by ACL\""}));
    EXPECT_EQ(app.invoke("main", "plugin:event|listen", listen), (Answer{true, "1"}));
    // The system's own commands answer every window.
    EXPECT_EQ(app.invoke("region-selector", "dictate_is_active", nlohmann::json::object()), (Answer{true, "false"}));
}

TEST(Framework, TheResponderAnswersExactlyOnce) {
    int calls = 0;
    host::Responder r([&](bool, std::string) { ++calls; });
    host::Responder copy = r;
    EXPECT_TRUE(r.resolve("1"));
    EXPECT_FALSE(copy.reject_text("late"));
    EXPECT_FALSE(r.resolve("2"));
    EXPECT_TRUE(copy.answered());
    EXPECT_EQ(calls, 1);
}

TEST(Framework, WindowLabelsAreUniqueAndRequestsOnClosedWindowsFail) {
    testing::TestApp app;
    host::WindowOptions again;
    again.label = "main";
    auto dup = app.handle().create_window(again);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "a window with label `main` already exists");
    auto main = *app.handle().get_window("main");
    ASSERT_TRUE(main.close());
    EXPECT_FALSE(app.handle().get_window("main"));
    EXPECT_EQ(main.show().error(), "window not found");
    EXPECT_FALSE(main.is_visible());
}

TEST(Configuration, TheContextCarriesIdentityPolicyAndPlugins) {
    host::Context ctx = config::make_context();
    EXPECT_EQ(ctx.config.identifier, "org.tallowick.desktop");
    EXPECT_EQ(ctx.package.version.to_string(), "1.0.6");
    EXPECT_EQ(ctx.package.package_name, "tallowick-desktop");
    EXPECT_EQ(ctx.default_window_icon.size(), 16u * 16u * 4u);
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const std::string& csp = ctx.config.csp;
    EXPECT_EQ(csp.rfind("default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                        "img-src 'self' https: data: blob:; media-src 'self' ",
                        0),
              0u);
    EXPECT_NE(csp.find(" blob:; connect-src 'self' "), std::string::npos);
    EXPECT_EQ(csp.substr(csp.size() - 23), "; font-src 'self' data:");
    EXPECT_EQ(ctx.config.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["tallowick"]}})");
    EXPECT_TRUE(ctx.config.plugins.at("positioner").is_null());
    EXPECT_EQ(ctx.config.plugins.at("shell")["open"].get<std::string>().size(), 129u);
    EXPECT_EQ(ctx.config.plugins.at("updater")["pubkey"].get<std::string>().size(), 152u);
    EXPECT_NE(ctx.config.plugins.at("updater")["endpoints"][0].get<std::string>().find("/downloads/desktop/latest.json"),
              std::string::npos);
}

TEST(Configuration, ConnectSourcesFollowTheServiceSettings) {
    auto connect_src = [](const std::string& csp) {
        auto begin = csp.find("connect-src ");
        return csp.substr(begin, csp.find(';', begin) - begin);
    };
    const std::string plain = connect_src(config::content_security_policy(""));
    const std::string api = config::build::kApiOrigin;
    // The API origin, then the relay's WebSocket origin on it ("wss" for "https").
    EXPECT_EQ(plain.rfind("connect-src 'self' " + api + " ws" + api.substr(4) + " ", 0), 0u);
    const std::string with_dsn = connect_src(config::content_security_policy("https://ingest.errors.example"));
    EXPECT_EQ(with_dsn, plain + " https://ingest.errors.example");
    // The default build has no DSN.
    EXPECT_EQ(config::content_security_policy(), config::content_security_policy(config::build::kReportingDsnOrigin));
}

using test::ScopedEnv;

TEST(Configuration, TheUpdaterSettingsComeFromTheEnvironmentWhenSet) {
    const std::string built_endpoint = config::updater_settings().endpoint;
    const std::string built_pubkey = config::updater_settings().pubkey;
    {
        ScopedEnv e("TALLOWICK_UPDATE_ENDPOINT", nullptr), k("TALLOWICK_UPDATER_PUBKEY", nullptr);
        auto updater = config::make_context().config.plugins.at("updater");
        EXPECT_EQ(updater["endpoints"], host::Json::array({built_endpoint}));
        EXPECT_EQ(updater["pubkey"], built_pubkey);
        EXPECT_EQ(built_endpoint.rfind("https://", 0), 0u);
    }
    {
        ScopedEnv e("TALLOWICK_UPDATE_ENDPOINT", "https://127.0.0.1:4443/downloads/desktop/latest.json");
        ScopedEnv k("TALLOWICK_UPDATER_PUBKEY", "dGVzdCBrZXk=");
        auto updater = config::make_context().config.plugins.at("updater");
        EXPECT_EQ(updater["endpoints"], host::Json::array({"https://127.0.0.1:4443/downloads/desktop/latest.json"}));
        EXPECT_EQ(updater["pubkey"], "dGVzdCBrZXk=");
    }
    {
        // Empty is unset; each variable stands on its own.
        ScopedEnv e("TALLOWICK_UPDATE_ENDPOINT", ""), k("TALLOWICK_UPDATER_PUBKEY", "a2V5");
        auto s = config::updater_settings();
        EXPECT_EQ(s.endpoint, built_endpoint);
        EXPECT_EQ(s.pubkey, "a2V5");
    }
    for (const char* refused : {"http://127.0.0.1:8080/latest.json", "ftp://host/x", "127.0.0.1:4443/latest.json",
                                 "https://", " https://127.0.0.1/latest.json"}) {
        ScopedEnv e("TALLOWICK_UPDATE_ENDPOINT", refused);
        EXPECT_THROW((void)config::make_context(), std::runtime_error) << refused;
    }
    {
        ScopedEnv e("TALLOWICK_UPDATE_ENDPOINT", "HTTPS://127.0.0.1:4443/latest.json");
        EXPECT_EQ(config::updater_settings().endpoint, "HTTPS://127.0.0.1:4443/latest.json");
    }
}

TEST(Configuration, SemanticVersions) {
    EXPECT_FALSE(host::SemVer::parse("1.0"));
    EXPECT_FALSE(host::SemVer::parse("01.0.6"));
    EXPECT_FALSE(host::SemVer::parse("1.0.6-"));
    EXPECT_FALSE(host::SemVer::parse("v1.0.6"));
    auto v = host::SemVer::parse("1.2.3-rc.1+build.5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->pre, "rc.1");
    EXPECT_EQ(v->build, "build.5");
    auto cmp = [](const char* a, const char* b) { return host::compare(*host::SemVer::parse(a), *host::SemVer::parse(b)); };
    EXPECT_TRUE(cmp("1.0.6", "1.0.10") < 0);
    EXPECT_TRUE(cmp("1.1.0-rc.1", "1.1.0") < 0);
    EXPECT_TRUE(cmp("1.1.0-alpha", "1.1.0-alpha.1") < 0);
    EXPECT_TRUE(cmp("1.1.0-2", "1.1.0-10") < 0);
    EXPECT_TRUE(cmp("1.1.0-beta", "1.1.0-alpha") > 0);
    EXPECT_TRUE(cmp("1.0.6+a", "1.0.6+b") == 0);
}

TEST(WindowIcon, OpaqueRedLogoOnWhite) {
    const auto icon = assets::default_window_icon();
    ASSERT_EQ(icon.size(), 1024u);
    int red = 0;
    int white = 0;
    for (std::size_t i = 0; i < icon.size(); i += 4) {
        EXPECT_EQ(icon[i + 3], 0xff);
        if (icon[i] == 0xff && icon[i + 1] == 0xff && icon[i + 2] == 0xff) {
            ++white;
        } else if (icon[i] > 0xa0 && icon[i + 1] < 0x40 && icon[i + 2] < 0x40) {
            ++red;
        }
    }
    EXPECT_GT(red, 0);
    EXPECT_GT(white, red);
    EXPECT_EQ(red + white, 256);
    // The corner is background.
    EXPECT_EQ(icon[0], 0xff);
}

TEST(World, TheWorldFileDescribesTheDisplays) {
    auto w = platform::sim::parse_world(nlohmann::json::parse(
        R"({"monitors":[{"name":"\\\\.\\DISPLAY1","width":2560,"height":1440,"scale":1.25,"primary":true},{"x":-1280}]})"));
    ASSERT_TRUE(w) << w.error();
    auto list = w->monitors->enumerate();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].scale_factor, 1.25);
    EXPECT_EQ((*list)[1].x, -1280);
    EXPECT_EQ((*list)[1].width, 1920u);
    auto bad = platform::sim::parse_world(nlohmann::json::parse(R"({"monitors":[{"width":"wide"}]})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "world file: monitors[0].width has the wrong type");
    w->monitors->set_failure("Failed to enumerate monitors: access denied");
    EXPECT_EQ(w->monitors->enumerate().error(), "Failed to enumerate monitors: access denied");
}

}  // namespace
}  // namespace tw
