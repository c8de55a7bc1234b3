// The desktop web view keeps the desktop's windows in step with the framework's window state, both ways: a
// request becomes one call of the window system, what the window system reports becomes the state without being
// sent back, and a page that tries to leave the program opens the link in the default browser instead.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

#include "config/grant.hpp"
#include "host/desktop_webview.hpp"
#include "host/plugins/basic.hpp"
#include "sim/world.hpp"
#include "support/app_thread.hpp"
#include "support/eventually.hpp"

namespace tw {
namespace {

using Json = nlohmann::json;

class FakeWindows : public platform::WebWindows {
public:
    void create(const platform::WebWindowSpec& spec, platform::WebWindowEvents events) override {
        std::lock_guard lk(mutex_);
        specs_[spec.label] = spec;
        events_[spec.label] = std::move(events);
        log_.push_back("create " + spec.label);
    }
    void show(const std::string& label, bool focus) override { add("show " + label + (focus ? " focused" : "")); }
    void hide(const std::string& label) override { add("hide " + label); }
    void focus(const std::string& label) override { add("focus " + label); }
    void set_minimized(const std::string& label, bool on) override { add("minimized " + label + " " + (on ? "1" : "0")); }
    void set_maximized(const std::string& label, bool on) override { add("maximized " + label + " " + (on ? "1" : "0")); }
    void set_always_on_top(const std::string& label, bool on) override { add("on top " + label + " " + (on ? "1" : "0")); }
    void place(const std::string& label, const platform::WebWindowPlacement& p) override {
        add("place " + label + " " + std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(p.width) +
            "x" + std::to_string(p.height));
    }
    void begin_drag(const std::string& label) override { add("drag " + label); }
    void close(const std::string& label) override { add("close " + label); }

    std::vector<std::string> take() {
        std::lock_guard lk(mutex_);
        return std::exchange(log_, {});
    }
    platform::WebWindowSpec spec(const std::string& label) {
        std::lock_guard lk(mutex_);
        return specs_.at(label);
    }
    platform::WebWindowEvents events(const std::string& label) {
        std::lock_guard lk(mutex_);
        return events_.at(label);
    }

private:
    void add(std::string line) {
        std::lock_guard lk(mutex_);
        log_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::map<std::string, platform::WebWindowSpec> specs_;
    std::map<std::string, platform::WebWindowEvents> events_;
};

class DesktopApp {
public:
    DesktopApp() {
        host::Context ctx;
        ctx.config.product_name = "Sample";
        ctx.config.version = "1.0.0";
        host::WindowOptions main;
        main.label = "main";
        main.title = "Sample";
        main.width = 400;
        main.height = 300;
        main.min_width = 200;
        main.x = 10;
        main.y = 20;
        host::WindowOptions hud;
        hud.label = "dictate-hud";
        hud.title = "HUD";
        hud.width = 100;
        hud.height = 50;
        hud.visible = false;
        hud.decorations = false;
        hud.transparent = true;
        hud.always_on_top = true;
        hud.skip_taskbar = true;
        ctx.config.windows = {main, hud};
        ctx.config.plugins["shell"] = Json{{"open", "^https://.+"}};
        ctx.authority = &permissions::admits;
        ctx.microphone = [](std::string_view label) { return label == "main"; };
        platform::Services services;
        services.monitors = std::make_shared<platform::sim::SimMonitors>(
            std::vector<platform::MonitorInfo>{{"", 0, 0, 2880, 1620, 1.5, true}});
        services.opener = opener_;
        auto transport = std::make_shared<host::LoopbackBrowser>(host::LoopbackOptions{});
        auto webview = std::make_shared<host::DesktopWebview>(transport, windows_);
        host::Builder builder;
        builder.plugin(host::make_shell_plugin());
        auto built = builder.build(std::move(ctx), services, webview);
        if (!built) throw std::runtime_error(built.error());
        running_.emplace(std::move(*built));
    }

    host::Window window(const std::string& label) { return *running_->handle().get_window(label); }
    // Runs on the event loop and waits, so that whatever it posted before has run too.
    void settle() {
        running_->on_loop([] {});
    }

    std::shared_ptr<FakeWindows> windows_ = std::make_shared<FakeWindows>();
    std::shared_ptr<platform::sim::SimOpener> opener_ = std::make_shared<platform::sim::SimOpener>();

private:
    std::optional<testing::AppThread> running_;
};

TEST(DesktopWebview, EveryWindowIsCreatedWithItsPageOptionsAndPhysicalPlace) {
    DesktopApp app;
    EXPECT_EQ(app.windows_->take(), (std::vector<std::string>{"create main", "create dictate-hud"}));
    auto main = app.windows_->spec("main");
    EXPECT_EQ(main.title, "Sample");
    EXPECT_NE(main.url.find("/index.html?token="), std::string::npos) << main.url;
    EXPECT_EQ(main.url.rfind(main.origin + "/", 0), 0u) << main.url << " " << main.origin;
    EXPECT_EQ(main.placement, (platform::WebWindowPlacement{15, 30, 600, 450}));
    EXPECT_EQ(main.min_width, 300u);
    EXPECT_TRUE(main.visible && main.focused && main.decorations);
    auto hud = app.windows_->spec("dictate-hud");
    EXPECT_FALSE(hud.visible || hud.focused || hud.decorations);
    EXPECT_TRUE(hud.transparent && hud.always_on_top && hud.skip_taskbar);
    EXPECT_NE(hud.url, main.url);
    // The microphone as the context's authority says, window by window.
    EXPECT_TRUE(main.microphone);
    EXPECT_FALSE(hud.microphone);
}

TEST(DesktopWebview, ARequestBecomesOneCallOfTheWindowSystem) {
    DesktopApp app;
    app.windows_->take();
    auto hud = app.window("dictate-hud");
    ASSERT_TRUE(hud.set_position(100, 200));
    ASSERT_TRUE(hud.set_position(100, 200));
    ASSERT_TRUE(hud.show());
    ASSERT_TRUE(hud.show());
    ASSERT_TRUE(hud.set_focus());
    ASSERT_TRUE(hud.hide());
    auto main = app.window("main");
    ASSERT_TRUE(main.set_always_on_top(true));
    ASSERT_TRUE(main.minimize());
    app.settle();
    EXPECT_EQ(app.windows_->take(), (std::vector<std::string>{"place dictate-hud 150,300 150x75", "show dictate-hud",
                                                              "focus dictate-hud", "hide dictate-hud",
                                                              "on top main 1", "minimized main 1"}));
}

TEST(DesktopWebview, WhatTheWindowSystemReportsBecomesTheStateWithoutBeingSentBack) {
    DesktopApp app;
    app.windows_->take();
    auto events = app.windows_->events("main");
    events.placed({40, 50, 800, 600});
    ASSERT_TRUE(testing::eventually([&] { return app.window("main").state().x == 40; }));
    auto s = app.window("main").state();
    EXPECT_EQ((platform::WebWindowPlacement{s.x, s.y, s.width, s.height}), (platform::WebWindowPlacement{40, 50, 800, 600}));
    // Another window takes the focus: the state follows for both, and nothing is asked of the window system.
    ASSERT_TRUE(app.window("dictate-hud").show());
    app.windows_->events("dictate-hud").focus_changed(true);
    ASSERT_TRUE(testing::eventually([&] { return app.window("dictate-hud").state().focused; }));
    EXPECT_FALSE(app.window("main").state().focused);
    events.state_changed(true, false);
    ASSERT_TRUE(testing::eventually([&] { return app.window("main").state().minimized; }));
    app.settle();
    EXPECT_EQ(app.windows_->take(), (std::vector<std::string>{"show dictate-hud"}));
    // The user's close button asks the framework, which closes a window nobody keeps.
    app.windows_->events("dictate-hud").close_requested();
    ASSERT_TRUE(testing::eventually([&] { return app.windows_->take() == std::vector<std::string>{"close dictate-hud"}; }));
}

TEST(DesktopWebview, ADragIsHandedToTheWindowSystemOnceForEachPress) {
    DesktopApp app;
    app.windows_->take();
    auto hud = app.window("dictate-hud");
    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(hud.start_dragging());
        app.settle();  // the drag requested
        app.settle();  // and handed over, after which the state holds none
        EXPECT_FALSE(app.window("dictate-hud").state().dragging);
    }
    EXPECT_EQ(app.windows_->take(), (std::vector<std::string>{"drag dictate-hud", "drag dictate-hud"}));
}

TEST(DesktopWebview, ALinkTheUserFollowsOutOfTheProgramOpensThroughTheShellPluginOnly) {
    DesktopApp app;
    auto events = app.windows_->events("main");
    events.navigation_refused("https://tallowick.example/terms", true);
    events.navigation_refused("https://tallowick.example/by-script", false);
    events.navigation_refused("file:///etc/passwd", true);
    ASSERT_TRUE(testing::eventually([&] { return !app.opener_->opened().empty(); }));
    app.settle();
    EXPECT_EQ(app.opener_->opened(), std::vector<std::string>{"https://tallowick.example/terms"});
}

}  // namespace
}  // namespace tw
