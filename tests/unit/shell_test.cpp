#include <gtest/gtest.h>

#include "app/shell.hpp"
#include "support/test_app.hpp"

namespace tw {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEvent;
using testing::Answer;
using testing::DeliveredEvent;

// Waits until the loop has run everything posted before.
void settle(testing::TestApp& app) { app.on_loop([] {}); }

TEST(SetupHook, GivesTheTrayTheHudTheDeepLinkAndTheHotkey) {
    testing::TestApp app;
    auto icon = app.world().tray->icon("main-tray");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->tooltip, "Tallowick AI");
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->rgba.size(), 32u * 32u * 4u);

    auto hud = app.handle().get_window("dictate-hud");
    ASSERT_TRUE(hud);
    const auto& o = hud->options();
    EXPECT_EQ(o.title, "Dictate");
    EXPECT_EQ(o.width, 340);
    EXPECT_EQ(o.height, 84);
    EXPECT_FALSE(o.visible || o.resizable || o.decorations || o.focused);
    EXPECT_TRUE(o.transparent && o.always_on_top && o.skip_taskbar);
    EXPECT_EQ(o.initialization_scripts, std::vector<std::string>{"window.location.hash = '#dictate-hud';"});
    EXPECT_FALSE(hud->state().visible);
    EXPECT_TRUE(app.handle().get_window("main")->state().focused);

    auto& reg = *app.world().registry;
    EXPECT_EQ(*reg.get_string("Software\\Classes\\tallowick", ""), "URL:tallowick protocol");
    EXPECT_EQ(*reg.get_string("Software\\Classes\\tallowick", "URL Protocol"), "");
    auto command = *reg.get_string("Software\\Classes\\tallowick\\shell\\open\\command", "");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->front(), '"');
    EXPECT_TRUE(command->ends_with("\" \"%1\"")) << *command;
    EXPECT_TRUE(reg.get_string("Software\\Classes\\tallowick\\DefaultIcon", "")->value().ends_with(",0"));

    EXPECT_TRUE(app.world().hotkeys->registered("Ctrl+Shift+Space"));
    EXPECT_TRUE(app.events().empty());
}

// A desktop with its own registration of URL schemes gets the scheme there, and the registry is left alone.
TEST(SetupHook, TheDeepLinkGoesToTheDesktopsUrlSchemesWhereItHasThem) {
    struct Recorded : platform::UrlSchemes {
        std::mutex mutex;
        std::vector<std::string> calls;
        Result<void> register_handler(const std::string& scheme, const std::string& name,
                                      const std::filesystem::path& executable) override {
            std::lock_guard lk(mutex);
            calls.push_back(scheme + "|" + name + "|" + executable.string());
            return err("the desktop refused");  // ignored by start-up
        }
    };
    auto world = platform::sim::default_world();
    auto schemes = std::make_shared<Recorded>();
    world.url_schemes = schemes;
    testing::TestApp app(world);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::lock_guard lk(schemes->mutex);
    EXPECT_EQ(schemes->calls, std::vector<std::string>{"tallowick|Tallowick AI|" + exe.string()});
    EXPECT_EQ(*app.world().registry->get_string("Software\\Classes\\tallowick", ""), std::nullopt);
    EXPECT_TRUE(app.world().hotkeys->registered("Ctrl+Shift+Space"));
}

TEST(SetupHook, AHotkeyHeldElsewhereIsReportedAndStartUpGoesOn) {
    auto world = platform::sim::default_world();
    world.hotkeys->take("Ctrl+Shift+Space");
    world.registry->set_failure("access denied");
    testing::TestApp app(world);
    std::string text = "\"HotKey already registered: Ctrl+Shift+Space\"";
    EXPECT_EQ(app.events(), (std::vector<DeliveredEvent>{{"main", "dictate://hotkey-conflict", text},
                                                          {"dictate-hud", "dictate://hotkey-conflict", text}}));
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "false"}));
}

TEST(Callbacks, TheHotkeyTogglesOnPressOnly) {
    testing::TestApp app;
    ASSERT_TRUE(app.world().hotkeys->send("Ctrl+Shift+Space", platform::KeyState::Pressed));
    ASSERT_TRUE(app.world().hotkeys->send("Ctrl+Shift+Space", platform::KeyState::Released));
    settle(app);
    EXPECT_EQ(app.events(), (std::vector<DeliveredEvent>{{"main", "dictate://toggle", "null"},
                                                          {"dictate-hud", "dictate://toggle", "null"}}));
}

TEST(Callbacks, TheTrayTogglesTheMainWindow) {
    struct Case {
        const char* name;
        bool visible, focused, minimized;
        TrayEvent event;
        bool want_visible, want_focused;
    } cases[] = {
        {"in front: hides", true, true, false, {}, false, false},
        {"behind another window: comes forward", true, false, false, {}, true, true},
        {"hidden: shows", false, false, false, {}, true, true},
        {"minimised: restores", true, false, true, {}, true, true},
        {"press is ignored", false, false, false, {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down}, false, false},
        {"right button is ignored", false, false, false, {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up}, false, false},
        {"double click is ignored", false, false, false, {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, false, false},
        {"hover is ignored", false, false, false, {TrayEvent::Kind::Enter, MouseButton::Left, ButtonState::Up}, false, false},
    };
    for (const auto& c : cases) {
        testing::TestApp app;
        auto main = *app.handle().get_window("main");
        app.on_loop([&] {
            c.visible ? (void)main.show() : (void)main.hide();
            if (c.minimized) (void)main.minimize();
            if (c.focused)
                (void)main.set_focus();
            else
                (void)app.handle().get_window("dictate-hud")->set_focus();
        });
        ASSERT_TRUE(app.world().tray->act("main-tray", c.event));
        settle(app);
        auto s = main.state();
        EXPECT_EQ(s.visible, c.want_visible) << c.name;
        EXPECT_EQ(s.focused, c.want_focused) << c.name;
        if (c.want_visible) {
            EXPECT_FALSE(s.minimized) << c.name;
        }
    }
}

TEST(Callbacks, ClosingMainHidesIt) {
    testing::TestApp app;
    auto main = *app.handle().get_window("main");
    app.on_loop([&] { ASSERT_TRUE(main.request_close()); });
    EXPECT_TRUE(app.handle().get_window("main"));
    EXPECT_FALSE(main.state().visible);
    ASSERT_TRUE(app.world().tray->act("main-tray", TrayEvent{}));
    settle(app);
    EXPECT_TRUE(main.state().visible);
    EXPECT_TRUE(main.state().focused);
}

TEST(Callbacks, ASecondInstanceHandsOverItsDeepLinks) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> payload;
    } cases[] = {
        {{"/opt/tallowick", "tallowick://auth?token=x", "other"}, R"(["tallowick://auth?token=x"])"},
        {{"/opt/tallowick"}, std::nullopt},
        {{"/opt/tallowick", "TALLOWICK://auth?token=x"}, std::nullopt},
        {{"/opt/tallowick", "tallowick://", "tallowick://b"}, R"(["tallowick://","tallowick://b"])"},
    };
    for (const auto& c : cases) {
        testing::TestApp app;
        auto main = *app.handle().get_window("main");
        app.on_loop([&] {
            (void)main.hide();
            app::on_second_instance(app.handle(), c.args, "/");
        });
        std::vector<DeliveredEvent> want;
        if (c.payload) want = {{"main", "deep-link://new-url", *c.payload}, {"dictate-hud", "deep-link://new-url", *c.payload}};
        EXPECT_EQ(app.events(), want);
        EXPECT_TRUE(main.state().visible);
        EXPECT_TRUE(main.state().focused);
    }
}

TEST(Plugins, NotificationsAndTheirActionsReachThePage) {
    testing::TestApp app;
    EXPECT_EQ(app.call("plugin:notification|is_permission_granted"), (Answer{true, "true"}));
    EXPECT_EQ(app.call("plugin:notification|request_permission"), (Answer{true, "\"granted\""}));
    EXPECT_EQ(app.call("plugin:notification|register_action_types",
                       R"({"types":[{"id":"recording-check","actions":[{"id":"stop-recording","title":"Stop & save"},{"id":"keep-recording","title":"Keep recording"}]}]})"),
              (Answer{true, "null"}));
    EXPECT_EQ(app.call("plugin:notification|register_listener", R"({"event":"actionPerformed","handler":9})"),
              (Answer{true, "null"}));
    EXPECT_EQ(app.call("plugin:notification|notify",
                       R"({"options":{"title":"Still recording","body":"No audio","actionTypeId":"recording-check"}})"),
              (Answer{true, "null"}));
    auto shown = app.world().notifications->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Still recording");
    EXPECT_EQ(shown[0].action_type, "recording-check");
    ASSERT_EQ(shown[0].actions.size(), 2u);
    EXPECT_EQ(shown[0].actions[0].id, "stop-recording");
    EXPECT_EQ(shown[0].actions[0].title, "Stop & save");
    EXPECT_EQ(shown[0].actions[1].id, "keep-recording");
    EXPECT_EQ(shown[0].actions[1].title, "Keep recording");
    EXPECT_EQ(app.call("plugin:notification|notify", R"({"options":{}})").ok, false);
}

TEST(Plugins, DeepLinkGetCurrentAnswersTheLaunchLinks) {
    testing::TestApp app;  // started as "tallowick" with no link
    EXPECT_EQ(app.call("plugin:deep-link|get_current"), (Answer{true, "null"}));
}

}  // namespace
}  // namespace tw
