// The framework's built-in command groups (window, webview, app, path) as pages call them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "base/json_write.hpp"
#include "config/paths.hpp"
#include "host/headless.hpp"
#include "permissions/fs_scope.hpp"
#include "config/grant.hpp"
#include "host/plugins/core.hpp"
#include "support/test_app.hpp"

namespace tw {
namespace {

using testing::Answer;
using Json = nlohmann::json;

Answer ok(const std::string& json) {
    return {true, json};
}
Answer fails(const std::string& text) {
    return {false, json::encode(text)};
}

platform::MonitorInfo kLeft{"", -1920, 0, 1920, 1080, 1.0, false};
platform::MonitorInfo kPrimary{"\\\\.\\DISPLAY1", 0, 0, 2880, 1620, 1.5, true};

struct Delivered {
    std::string window;
    uint32_t callback;
    std::string payload;
    bool operator==(const Delivered&) const = default;
};

// The framework alone, with the interface windows' grant: "main" (400 x 300 logical, centred, at the primary
// display's scale 1.5) and "dictate-hud" (a small fixed window, hidden, at 10,20 logical).
class CoreApp {
public:
    CoreApp() : monitors_(std::make_shared<platform::sim::SimMonitors>(std::vector{kLeft, kPrimary})) {
        host::Context ctx;
        ctx.config.product_name = "Sample";
        ctx.config.version = "2.3.4-rc.1";
        ctx.config.identifier = "org.example.sample";
        ctx.package.name = "Sample";
        ctx.package.version = *host::SemVer::parse("2.3.4-rc.1");
        host::WindowOptions main;
        main.label = "main";
        main.title = "Sample";
        main.width = 400;
        main.height = 300;
        main.min_width = 200;
        main.min_height = 150;
        main.center = true;
        host::WindowOptions hud;
        hud.label = "dictate-hud";
        hud.title = "HUD";
        hud.width = 100;
        hud.height = 50;
        hud.x = 10;
        hud.y = 20;
        hud.visible = false;
        hud.resizable = false;
        hud.decorations = false;
        hud.closable = false;
        hud.always_on_top = true;
        ctx.config.windows = {main, hud};
        ctx.authority = &permissions::admits;
        platform::Services services;
        services.monitors = monitors_;
        auto webview = std::make_shared<host::HeadlessWebview>(
            host::HeadlessWebview::EventSink{},
            [this](const std::string& label, uint32_t callback, const std::string& payload) {
                std::lock_guard lk(mutex_);
                delivered_.push_back({label, callback, payload});
            });
        auto built = host::Builder().build(std::move(ctx), services, webview);
        if (!built) throw std::runtime_error(built.error());
        running_.emplace(std::move(*built));
    }

    const host::AppHandle& handle() const { return running_->handle(); }
    platform::sim::SimMonitors& monitors() { return *monitors_; }

    Answer call_with(const std::string& window, const std::string& cmd, host::Body body) {
        return running_->invoke(window, cmd, std::move(body));
    }
    Answer call(const std::string& window, const std::string& cmd, const std::string& args = "{}") {
        return call_with(window, cmd, host::Body{Json::parse(args)});
    }
    Answer main(const std::string& cmd, const std::string& args = "{}") { return call("main", cmd, args); }

    template <class F>
    void on_loop(F&& fn) {
        running_->on_loop(std::forward<F>(fn));
    }

    std::vector<Delivered> delivered() {
        std::lock_guard lk(mutex_);
        return std::exchange(delivered_, {});
    }

private:
    std::shared_ptr<platform::sim::SimMonitors> monitors_;
    std::mutex mutex_;
    std::vector<Delivered> delivered_;
    std::optional<testing::AppThread> running_;
};

struct Case {
    std::string window;
    std::string cmd;
    std::string args;
    Answer expected;
};

void expect_cases(CoreApp& app, const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(app.call(c.window, c.cmd, c.args), c.expected) << c.window << " " << c.cmd << " " << c.args;
}

TEST(CoreCommands, EveryGrantedKeyOfTheFourGroupsReachesItsCommand) {
    CoreApp app;
    for (const auto& key : permissions::granted_commands()) {
        if (key.group != "window" && key.group != "webview" && key.group != "app" && key.group != "path")
            continue;
        std::string cmd = "plugin:" + std::string(key.group) + "|" + std::string(key.command);
        auto answer = app.main(cmd, R"({"label":"nobody"})");
        EXPECT_NE(answer, fails("Command " + cmd + " not found"));
    }
    EXPECT_EQ(app.main("plugin:window|create"), fails("Command plugin:window|create not allowed by ACL"));
}

TEST(WindowCommands, QueriesAnswerTheLabelledWindowElseTheCaller) {
    CoreApp app;
    const std::string hud = R"({"label":"dictate-hud"})";
    expect_cases(
        app, {
                 {"main", "plugin:window|inner_size", "{}", ok(R"({"width":600,"height":450})")},
                 {"main", "plugin:window|outer_size", "{}", ok(R"({"width":600,"height":450})")},
                 {"main", "plugin:window|inner_position", "{}", ok(R"({"x":1140,"y":585})")},
                 {"main", "plugin:window|outer_position", R"({"label":null})", ok(R"({"x":1140,"y":585})")},
                 {"main", "plugin:window|scale_factor", "{}", ok("1.5")},
                 {"main", "plugin:window|title", "{}", ok(R"("Sample")")},
                 {"main", "plugin:window|theme", "{}", ok(R"("light")")},
                 {"main", "plugin:window|is_visible", "{}", ok("true")},
                 {"main", "plugin:window|is_focused", "{}", ok("true")},
                 {"main", "plugin:window|is_minimized", "{}", ok("false")},
                 {"main", "plugin:window|is_maximized", "{}", ok("false")},
                 {"main", "plugin:window|is_fullscreen", "{}", ok("false")},
                 {"main", "plugin:window|is_enabled", "{}", ok("true")},
                 {"main", "plugin:window|is_resizable", "{}", ok("true")},
                 {"main", "plugin:window|is_decorated", "{}", ok("true")},
                 {"main", "plugin:window|is_closable", "{}", ok("true")},
                 {"main", "plugin:window|is_maximizable", "{}", ok("true")},
                 {"main", "plugin:window|is_minimizable", "{}", ok("true")},
                 {"main", "plugin:window|is_always_on_top", "{}", ok("false")},
                 {"main", "plugin:window|inner_size", hud, ok(R"({"width":150,"height":75})")},
                 {"main", "plugin:window|outer_position", hud, ok(R"({"x":15,"y":30})")},
                 {"main", "plugin:window|title", hud, ok(R"("HUD")")},
                 {"main", "plugin:window|is_visible", hud, ok("false")},
                 {"main", "plugin:window|is_focused", hud, ok("false")},
                 {"main", "plugin:window|is_resizable", hud, ok("false")},
                 {"main", "plugin:window|is_decorated", hud, ok("false")},
                 {"main", "plugin:window|is_closable", hud, ok("false")},
                 {"main", "plugin:window|is_always_on_top", hud, ok("true")},
                 {"dictate-hud", "plugin:window|title", "{}", ok(R"("HUD")")},
                 {"dictate-hud", "plugin:window|title", R"({"label":"main"})", ok(R"("Sample")")},
                 {"main", "plugin:window|get_all_windows", "{}", ok(R"(["main","dictate-hud"])")},
                 {"main", "plugin:webview|get_all_webviews", "{}", ok(R"(["main","dictate-hud"])")},
                 {"dictate-hud", "plugin:webview|webview_size", "{}", ok(R"({"width":150,"height":75})")},
                 {"dictate-hud", "plugin:webview|webview_position", R"({"label":"main"})",
                  ok(R"({"x":1140,"y":585})")},
                 {"main", "plugin:webview|internal_toggle_devtools", "{}", ok("null")},
             });
}

TEST(WindowCommands, AnUnknownLabelIsNotFound) {
    CoreApp app;
    const std::string nobody = R"({"label":"nobody"})";
    const std::string size = R"({"label":"nobody","value":{"type":"Logical","width":300,"height":200}})";
    const std::string position = R"({"label":"nobody","value":{"type":"Logical","x":1,"y":2}})";
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
             {"plugin:window|inner_size", nobody},
             {"plugin:window|title", nobody},
             {"plugin:window|is_visible", nobody},
             {"plugin:window|current_monitor", nobody},
             {"plugin:window|show", nobody},
             {"plugin:window|close", nobody},
             {"plugin:window|center", nobody},
             {"plugin:window|internal_toggle_maximize", nobody},
             {"plugin:window|set_size", size},
             {"plugin:window|set_position", position},
             {"plugin:webview|webview_size", nobody},
             {"plugin:webview|webview_position", nobody},
             {"plugin:window|inner_size", R"({"label":"Main"})"},
         })
        EXPECT_EQ(app.main(cmd, args), fails("window not found")) << cmd << " " << args;
}

TEST(WindowCommands, MonitorsAreListedWithTheirBoundsInPhysicalPixels) {
    CoreApp app;
    const std::string left =
        R"({"name":null,"size":{"width":1920,"height":1080},"position":{"x":-1920,"y":0},)"
        R"("scaleFactor":1})";
    const std::string primary = R"({"name":"\\\\.\\DISPLAY1","size":{"width":2880,"height":1620},)"
                                R"("position":{"x":0,"y":0},"scaleFactor":1.5})";
    expect_cases(app,
                 {
                     {"main", "plugin:window|available_monitors", "{}", ok("[" + left + "," + primary + "]")},
                     {"main", "plugin:window|primary_monitor", "{}", ok(primary)},
                     {"main", "plugin:window|current_monitor", "{}", ok(primary)},
                     {"main", "plugin:window|monitor_from_point", R"({"x":-1,"y":1079.5})", ok(left)},
                     {"main", "plugin:window|monitor_from_point", R"({"x":0,"y":0})", ok(primary)},
                     {"main", "plugin:window|monitor_from_point", R"({"x":2880,"y":0})", ok("null")},
                     {"main", "plugin:window|monitor_from_point", R"({"x":-5,"y":1080})", ok("null")},
                 });
    // The display holding the larger part of the window; none when it is off every display.
    ASSERT_EQ(app.main("plugin:window|set_position", R"({"value":{"type":"Physical","x":-400,"y":0}})"),
              ok("null"));
    EXPECT_EQ(app.main("plugin:window|current_monitor"), ok(left));
    ASSERT_EQ(app.main("plugin:window|set_position", R"({"value":{"type":"Physical","x":-200,"y":0}})"),
              ok("null"));
    EXPECT_EQ(app.main("plugin:window|current_monitor"), ok(primary));
    ASSERT_EQ(app.main("plugin:window|set_position", R"({"value":{"type":"Physical","x":5000,"y":0}})"),
              ok("null"));
    EXPECT_EQ(app.main("plugin:window|current_monitor"), ok("null"));

    app.monitors().set_failure("display query failed");
    for (const char* cmd : {"plugin:window|available_monitors", "plugin:window|primary_monitor",
                            "plugin:window|current_monitor", "plugin:window|center"})
        EXPECT_EQ(app.main(cmd), fails("display query failed")) << cmd;
    EXPECT_EQ(app.main("plugin:window|monitor_from_point", R"({"x":0,"y":0})"),
              fails("display query failed"));
}

TEST(WindowCommands, SizeAndPositionTakeLogicalOrPhysicalValues) {
    CoreApp app;
    struct Step {
        std::string cmd;
        std::string value;
        std::string size;
        std::string position;
    };
    const std::string start_pos = R"({"x":1140,"y":585})";
    for (const auto& s : std::vector<Step>{
             {"set_size", R"({"type":"Logical","width":300,"height":200})", R"({"width":450,"height":300})",
              start_pos},
             {"set_size", R"({"type":"Physical","width":601,"height":451})", R"({"width":601,"height":451})",
              start_pos},
             // Kept within the window's minimum size (200 x 150 logical).
             {"set_size", R"({"type":"Logical","width":100,"height":400})", R"({"width":300,"height":600})",
              start_pos},
             {"set_size", R"({"type":"Physical","width":0,"height":0})", R"({"width":300,"height":225})",
              start_pos},
             {"set_position", R"({"type":"Logical","x":10,"y":-20})", R"({"width":300,"height":225})",
              R"({"x":15,"y":-30})"},
             {"set_position", R"({"type":"Physical","x":-7,"y":9})", R"({"width":300,"height":225})",
              R"({"x":-7,"y":9})"},
         }) {
        ASSERT_EQ(app.main("plugin:window|" + s.cmd, R"({"value":)" + s.value + "}"), ok("null")) << s.value;
        EXPECT_EQ(app.main("plugin:window|inner_size"), ok(s.size)) << s.value;
        EXPECT_EQ(app.main("plugin:window|outer_position"), ok(s.position)) << s.value;
    }
    // A setter of another window by label.
    ASSERT_EQ(app.main("plugin:window|set_position",
                       R"({"label":"dictate-hud","value":{"type":"Physical","x":100,"y":200}})"),
              ok("null"));
    EXPECT_EQ(app.call("dictate-hud", "plugin:window|inner_position", "{}"), ok(R"({"x":100,"y":200})"));
}

TEST(WindowCommands, CenterPlacesTheWindowOnItsOwnDisplay) {
    CoreApp app;
    ASSERT_EQ(app.main("plugin:window|set_position", R"({"value":{"type":"Physical","x":-1900,"y":10}})"),
              ok("null"));
    ASSERT_EQ(app.main("plugin:window|center"), ok("null"));
    EXPECT_EQ(app.main("plugin:window|outer_position"), ok(R"({"x":-1260,"y":315})"));
    // Off every display it goes to the primary one.
    ASSERT_EQ(app.main("plugin:window|set_position", R"({"value":{"type":"Physical","x":9000,"y":9000}})"),
              ok("null"));
    ASSERT_EQ(app.main("plugin:window|center"), ok("null"));
    EXPECT_EQ(app.main("plugin:window|outer_position"), ok(R"({"x":1140,"y":585})"));
}

TEST(WindowCommands, ShowHideFocusAndClose) {
    CoreApp app;
    const std::string hud = R"({"label":"dictate-hud"})";
    ASSERT_EQ(app.main("plugin:window|show", hud), ok("null"));
    ASSERT_EQ(app.main("plugin:window|set_focus", hud), ok("null"));
    EXPECT_EQ(app.main("plugin:window|is_focused", hud), ok("true"));
    EXPECT_EQ(app.main("plugin:window|is_focused"), ok("false"));
    ASSERT_EQ(app.main("plugin:window|hide", hud), ok("null"));
    EXPECT_EQ(app.main("plugin:window|is_visible", hud), ok("false"));
    EXPECT_EQ(app.main("plugin:window|is_focused", hud), ok("false"));

    // Close goes through the window's close handlers, which may keep it.
    app.on_loop([&] {
        app.handle().get_window("main")->on_window_event([](const host::WindowEvent& e) {
            if (e.kind() == host::WindowEventKind::CloseRequested) e.prevent_close();
        });
    });
    EXPECT_EQ(app.main("plugin:window|close"), ok("null"));
    EXPECT_EQ(app.main("plugin:window|close", hud), ok("null"));
    EXPECT_EQ(app.main("plugin:window|get_all_windows"), ok(R"(["main"])"));
    EXPECT_EQ(app.main("plugin:window|title", hud), fails("window not found"));
}

TEST(WindowCommands, ToggleMaximizeFillsTheDisplayAndRestores) {
    CoreApp app;
    ASSERT_EQ(app.main("plugin:window|set_position", R"({"value":{"type":"Physical","x":-1000,"y":100}})"),
              ok("null"));
    ASSERT_EQ(app.main("plugin:window|internal_toggle_maximize"), ok("null"));
    EXPECT_EQ(app.main("plugin:window|is_maximized"), ok("true"));
    EXPECT_EQ(app.main("plugin:window|outer_position"), ok(R"({"x":-1920,"y":0})"));
    EXPECT_EQ(app.main("plugin:window|outer_size"), ok(R"({"width":1920,"height":1080})"));
    ASSERT_EQ(app.main("plugin:window|internal_toggle_maximize"), ok("null"));
    EXPECT_EQ(app.main("plugin:window|is_maximized"), ok("false"));
    EXPECT_EQ(app.main("plugin:window|outer_position"), ok(R"({"x":-1000,"y":100})"));
    EXPECT_EQ(app.main("plugin:window|outer_size"), ok(R"({"width":600,"height":450})"));

    // A window that cannot be resized stays as it is.
    ASSERT_EQ(app.call("dictate-hud", "plugin:window|internal_toggle_maximize", "{}"), ok("null"));
    EXPECT_EQ(app.call("dictate-hud", "plugin:window|is_maximized", "{}"), ok("false"));
    EXPECT_EQ(app.call("dictate-hud", "plugin:window|outer_size", "{}"), ok(R"({"width":150,"height":75})"));
}

TEST(CoreCommands, ArgumentErrorsNameTheKeyAndChangeNothing) {
    CoreApp app;
    auto invalid = [](const std::string& key, const std::string& cmd, const std::string& reason) {
        return fails("invalid args `" + key + "` for command `" + cmd + "`: " + reason);
    };
    expect_cases(
        app, {
                 {"main", "plugin:window|set_size", "{}",
                  invalid("value", "set_size", "command set_size missing required key value")},
                 {"main", "plugin:window|set_size", R"({"value":{"type":"Scaled","width":1,"height":2}})",
                  invalid("value", "set_size", "unknown variant `Scaled`, expected `Logical` or `Physical`")},
                 {"main", "plugin:window|set_size", R"({"value":{"type":"Logical","width":1}})",
                  invalid("value", "set_size", "missing field `height`")},
                 {"main", "plugin:window|set_size", R"({"label":"nobody","value":{"width":1,"height":1}})",
                  invalid("value", "set_size", "missing field `type`")},
                 {"main", "plugin:window|set_position", R"({"value":{"type":"Physical","x":"1","y":2}})",
                  invalid("value", "set_position", "invalid type: string \"1\", expected f64")},
                 {"main", "plugin:window|set_position", R"({"value":[1,2]})",
                  invalid("value", "set_position",
                          "invalid type: sequence, expected a Logical or Physical value with `x` and `y`")},
                 {"main", "plugin:window|inner_size", R"({"label":5})",
                  invalid("label", "inner_size", "invalid type: integer `5`, expected a string")},
                 {"main", "plugin:window|monitor_from_point", R"({"x":1})",
                  invalid("y", "monitor_from_point", "command monitor_from_point missing required key y")},
                 {"main", "plugin:app|register_listener", R"({"event":"deep-link"})",
                  invalid("handler", "register_listener",
                          "command register_listener missing required key handler")},
                 {"main", "plugin:app|remove_listener", R"({"event":"deep-link","channelId":-1})",
                  invalid("channelId", "remove_listener", "invalid value: integer `-1`, expected u32")},
                 {"main", "plugin:path|resolve_directory", R"({"directory":24})",
                  invalid("directory", "resolve_directory",
                          "invalid value: integer `24`, expected a base directory from 1 to 23")},
                 {"main", "plugin:path|resolve_directory", R"({"directory":0})",
                  invalid("directory", "resolve_directory",
                          "invalid value: integer `0`, expected a base directory from 1 to 23")},
                 {"main", "plugin:path|resolve_directory", R"({"directory":"Home"})",
                  invalid("directory", "resolve_directory", "invalid type: string \"Home\", expected u32")},
                 {"main", "plugin:path|join", R"({"paths":"a"})",
                  invalid("paths", "join", "invalid type: string \"a\", expected a sequence")},
                 {"main", "plugin:path|basename", R"({"path":"a.txt","ext":3})",
                  invalid("ext", "basename", "invalid type: integer `3`, expected a string")},
                 {"main", "plugin:path|normalize", "{}",
                  invalid("path", "normalize", "command normalize missing required key path")},
             });
    EXPECT_EQ(
        app.call_with("main", "plugin:window|inner_size", host::Body{std::vector<uint8_t>{1, 2}}),
        invalid("label", "inner_size",
                "command inner_size expected a value for key label but the IPC call used a bytes payload"));
    EXPECT_EQ(app.main("plugin:window|inner_size"), ok(R"({"width":600,"height":450})"));
}

TEST(AppCommands, IdentityComesFromTheContext) {
    CoreApp app;
    expect_cases(app, {
                          {"main", "plugin:app|version", "{}", ok(R"("2.3.4-rc.1")")},
                          {"main", "plugin:app|name", "{}", ok(R"("Sample")")},
                          {"main", "plugin:app|identifier", "{}", ok(R"("org.example.sample")")},
                          {"main", "plugin:app|framework_version", "{}", ok(R"("1.0.0")")},
                          {"dictate-hud", "plugin:app|bundle_type", "{}", ok("null")},
                      });
}

TEST(AppCommands, ListenersGetTheirEventsUntilRemovedOrTheirWindowCloses) {
    CoreApp app;
    ASSERT_EQ(app.main("plugin:app|register_listener", R"({"event":"reopen","handler":7})"), ok("null"));
    ASSERT_EQ(app.call("dictate-hud", "plugin:app|register_listener", R"({"event":"reopen","handler":8})"),
              ok("null"));
    ASSERT_EQ(app.main("plugin:app|register_listener", R"({"event":"other","handler":9})"), ok("null"));
    host::emit_app_event(app.handle(), "reopen", R"({"n":1})");
    EXPECT_EQ(app.delivered(),
              (std::vector<Delivered>{{"main", 7, R"({"n":1})"}, {"dictate-hud", 8, R"({"n":1})"}}));

    // A window removes only its own listener.
    ASSERT_EQ(app.call("dictate-hud", "plugin:app|remove_listener", R"({"event":"reopen","channelId":7})"),
              ok("null"));
    ASSERT_EQ(app.main("plugin:app|remove_listener", R"({"event":"reopen","channelId":8})"), ok("null"));
    ASSERT_EQ(app.main("plugin:app|remove_listener", R"({"event":"other","channelId":7})"), ok("null"));
    host::emit_app_event(app.handle(), "reopen", "2");
    EXPECT_EQ(app.delivered(), (std::vector<Delivered>{{"main", 7, "2"}, {"dictate-hud", 8, "2"}}));
    ASSERT_EQ(app.main("plugin:app|remove_listener", R"({"event":"reopen","channelId":7})"), ok("null"));
    host::emit_app_event(app.handle(), "reopen", "3");
    EXPECT_EQ(app.delivered(), (std::vector<Delivered>{{"dictate-hud", 8, "3"}}));

    // The listener of a closed window is gone, also for a new window of the same label.
    app.on_loop([&] {
        ASSERT_TRUE(app.handle().get_window("dictate-hud")->close());
        host::WindowOptions again;
        again.label = "dictate-hud";
        ASSERT_TRUE(app.handle().create_window(again));
    });
    host::emit_app_event(app.handle(), "reopen", "4");
    EXPECT_EQ(app.delivered(), std::vector<Delivered>{});
}

TEST(PathCommands, TextOperations) {
    CoreApp app;
    auto text = [](const std::string& s) { return ok(json::encode(s)); };
    auto path = [](const std::string& p) { return Json{{"path", p}}.dump(); };
    auto paths = [](std::vector<std::string> ps) { return Json{{"paths", ps}}.dump(); };
    std::vector<Case> cases;
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", "."},
             {"/", "/"},
             {"//", "/"},
             {"a/", "a/"},
             {"./", "./"},
             {"/a/b/../c/./d", "/a/c/d"},
             {"a/../../b", "../b"},
             {"/../a", "/a"},
             {"a//b///c/", "a/b/c/"},
             {"..", ".."},
             {"./a/", "a/"},
         })
        cases.push_back({"main", "plugin:path|normalize", path(in), text(out)});
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", "."},
             {"/", "/"},
             {"a", "."},
             {"a/", "."},
             {"/a", "/"},
             {"/a/b/", "/a"},
             {"a//b///c/", "a//b"},
             {"//a", "/"},
             {"/a/b/../c", "/a/b/.."},
         })
        cases.push_back({"main", "plugin:path|dirname", path(in), text(out)});
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"file.tar.gz", ".gz"},
             {"/a/b.txt", ".txt"},
             {".profile", ""},
             {"..", ""},
             {"file.", "."},
             {"...", "."},
             {"a/b.c/", ".c"},
             {"a.b/c", ""},
             {"", ""},
         })
        cases.push_back({"main", "plugin:path|extname", path(in), text(out)});
    for (const auto& [args, out] : std::vector<std::pair<std::string, std::string>>{
             {R"({"path":"/a/b.txt"})", "b.txt"},
             {R"({"path":"/a/b.txt","ext":".txt"})", "b"},
             {R"({"path":"/a/b.txt","ext":null})", "b.txt"},
             {R"({"path":"b.txt","ext":"b.txt"})", "b.txt"},
             {R"({"path":"/aaa/","ext":"a"})", "aa"},
             {R"({"path":"/"})", ""},
         })
        cases.push_back({"main", "plugin:path|basename", args, text(out)});
    for (const auto& [in, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "."},
             {{"a", "/b", "../c"}, "a/c"},
             {{"", ""}, "."},
             {{"/", "a/"}, "/a/"},
             {{"a", ".."}, "."},
         })
        cases.push_back({"main", "plugin:path|join", paths(in), text(out)});
    for (const auto& [in, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"/a", "b", "../c/"}, "/a/c"},
             {{"a", "/b", "c"}, "/b/c"},
             {{"/"}, "/"},
             {{"/a/..", ".."}, "/"},
         })
        cases.push_back({"main", "plugin:path|resolve", paths(in), text(out)});
    cases.push_back({"main", "plugin:path|is_absolute", path("/a"), ok("true")});
    cases.push_back({"main", "plugin:path|is_absolute", path("a/b"), ok("false")});
    cases.push_back({"main", "plugin:path|is_absolute", path(""), ok("false")});
    expect_cases(app, cases);
    // Relative texts resolve against the current folder.
    EXPECT_EQ(app.main("plugin:path|resolve", paths({"x", "./y"})),
              text((std::filesystem::current_path() / "x/y").string()));
    EXPECT_EQ(app.main("plugin:path|resolve", paths({})), text(std::filesystem::current_path().string()));
}

// Sets environment variables for one test and puts the earlier values back.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name);
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

class TempFolder {
public:
    TempFolder()
        : path_(std::filesystem::temp_directory_path() / ("tw-core-paths-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(PathCommands, BaseDirectoriesFollowTheUsersFolders) {
    TempFolder tmp;
    const std::string home = (tmp.path() / "home").string();
    ScopedEnv env;
    env.set("HOME", home);
    env.set("XDG_CONFIG_HOME", home + "/conf");
    env.set("XDG_DATA_HOME", "relative/ignored");
    env.unset("XDG_CACHE_HOME");
    env.set("XDG_RUNTIME_DIR", "/run/user/4242");
    std::filesystem::create_directories(home + "/conf");
    std::ofstream(home + "/conf/user-dirs.dirs") << "# written by the desktop\n"
                                                    "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"
                                                    "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n"
                                                    "XDG_DESKTOP_DIR=\"$HOME\"\n"
                                                    "XDG_MUSIC_DIR=\"elsewhere\"\n";
    CoreApp app;
    auto dir = [](int n, const char* sub = nullptr) {
        Json args{{"directory", n}};
        if (sub) args["path"] = sub;
        return args.dump();
    };
    auto text = [](const std::string& s) { return ok(json::encode(s)); };
    auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    const std::string data = home + "/.local/share";
    expect_cases(
        app,
        {
            {"main", "plugin:path|resolve_directory", dir(21), text(home)},
            {"main", "plugin:path|resolve_directory", dir(14), text(data + "/org.example.sample")},
            {"main", "plugin:path|resolve_directory", dir(13), text(data + "/org.example.sample")},
            {"main", "plugin:path|resolve_directory", dir(15), text(data + "/org.example.sample")},
            {"main", "plugin:path|resolve_directory", dir(17), text(data + "/org.example.sample/logs")},
            {"main", "plugin:path|resolve_directory", dir(16), text(home + "/.cache/org.example.sample")},
            {"main", "plugin:path|resolve_directory", dir(3), text(home + "/conf")},
            {"main", "plugin:path|resolve_directory", dir(4), text(data)},
            {"main", "plugin:path|resolve_directory", dir(6), text(home + "/Papers")},
            {"main", "plugin:path|resolve_directory", dir(7), text("/srv/incoming")},
            {"main", "plugin:path|resolve_directory", dir(18), text(home)},
            {"main", "plugin:path|resolve_directory", dir(1), text(home + "/Music")},
            {"main", "plugin:path|resolve_directory", dir(8), text(home + "/Pictures")},
            {"main", "plugin:path|resolve_directory", dir(10), text(home + "/Videos")},
            {"main", "plugin:path|resolve_directory", dir(22), text("/run/user/4242")},
            {"main", "plugin:path|resolve_directory", dir(11), text(exe)},
            {"main", "plugin:path|resolve_directory", dir(14, "rec/../a.wav"),
             text(data + "/org.example.sample/a.wav")},
        });
    env.unset("XDG_RUNTIME_DIR");
    auto temp = permissions::user_temp_dir();
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(app.main("plugin:path|resolve_directory", dir(12)), text(temp->string()));
    EXPECT_EQ(app.main("plugin:path|resolve_directory", dir(22)), fails("unknown path"));
    env.unset("HOME");
    EXPECT_EQ(app.main("plugin:path|resolve_directory", dir(21)), fails("unknown path"));
    EXPECT_EQ(app.main("plugin:path|resolve_directory", dir(14)), fails("unknown path"));
}

// The assembled application: the identity of the built-in context, and the same application data and
// temporary folders that the file-system scope admits.
TEST(CoreCommands, TheAssembledApplicationAnswersFromItsContext) {
    testing::TestApp app;
    EXPECT_EQ(app.call("plugin:app|version"), ok(R"("1.0.6")"));
    EXPECT_EQ(app.call("plugin:app|name"), ok(R"("Tallowick AI")"));
    EXPECT_EQ(app.call("plugin:app|identifier"), ok(R"("org.tallowick.desktop")"));
    auto s = app.handle().get_window("main")->state();
    EXPECT_EQ(app.call("plugin:window|inner_size"), ok(R"({"width":)" + std::to_string(s.width) +
                                                       R"(,"height":)" + std::to_string(s.height) + "}"));
    auto data = app_data_dir();
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(app.call("plugin:path|resolve_directory", R"({"directory":14})"),
              ok(json::encode(data->string())));
    auto temp = permissions::user_temp_dir();
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_EQ(app.call("plugin:path|resolve_directory", R"({"directory":12})"),
              ok(json::encode(temp->string())));
}

}  // namespace
}  // namespace tw
