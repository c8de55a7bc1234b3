// The fs, clipboard-manager, shell, autostart and positioner plug-ins, called as a page calls them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/json_write.hpp"
#include "config/context.hpp"
#include "host/headless.hpp"
#include "config/grant.hpp"
#include "permissions/fs_scope.hpp"
#include "host/plugins/basic.hpp"
#include "sim/world.hpp"
#include "support/test_app.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::Answer;

Answer forbidden(const fs::path& p) {
    return {false, json::encode("forbidden path: " + p.string())};
}
Answer fails(const std::string& text) {
    return {false, json::encode(text)};
}

// The five plug-ins in an application of one window, "main", whose page may call every key.
class PluginApp {
  public:
    explicit PluginApp(host::FsScope scope = {}, platform::sim::World world = platform::sim::default_world())
        : world_(std::move(world)) {
        host::Builder builder;
        builder.plugin(host::make_positioner_plugin())
            .plugin(host::make_autostart_plugin({}))
            .plugin(host::make_shell_plugin())
            .plugin(host::make_fs_plugin(std::move(scope)))
            .plugin(host::make_clipboard_plugin());
        host::Context context;
        host::WindowOptions main;
        main.label = "main";
        main.width = 400;
        main.height = 300;
        context.config.windows = {main};
        context.config.plugins["shell"] = {{"open", config::kShellOpenPattern}};
        context.authority = [](std::string_view, std::string_view, bool) { return true; };
        auto app =
            builder.build(std::move(context), world_.services(), std::make_shared<host::HeadlessWebview>());
        if (!app) throw std::runtime_error(app.error());
        running_.emplace(std::move(*app));
    }

    Answer call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        return running_->invoke("main", cmd, args);
    }
    host::Window* window() {
        if (!main_) main_ = running_->handle().get_window("main");
        return &*main_;
    }
    platform::sim::World& world() { return world_; }

  private:
    platform::sim::World world_;
    std::optional<host::Window> main_;
    std::optional<testing::AppThread> running_;
};

// A fresh tree: app/ stands for $APPDATA, tmp/ for $TEMP, outside/ is neither.
class FsPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-basic-plugins-XXXXXX").string();
        root_ = fs::canonical(::mkdtemp(pattern.data()));
        write("app/notes.txt", "hello\r\nworld\n\nlast");
        write("app/sub/a.txt", "a");
        fs::create_directory(root_ / "app/sub/d");
        fs::create_symlink("a.txt", root_ / "app/sub/l");
        write("tmp/clip.bin", std::string("\0\xff\n", 3));
        write("outside/secret.txt", "secret");
        fs::create_directory_symlink(root_ / "outside", root_ / "app/link-out");
        permissions::ScopeDirs dirs{root_ / "app", root_ / "tmp", permissions::fs_scope_allow(),
                                   permissions::fs_scope_deny()};
        host::FsScope scope;
        scope.base_dirs = {{host::BaseDirectory::AppData, dirs.app_data},
                           {host::BaseDirectory::Temp, dirs.temp}};
        scope.admit = [dirs](const fs::path& p) { return permissions::fs_scoped_path(p, dirs); };
        app_.emplace(std::move(scope));
    }
    void TearDown() override {
        app_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void write(const std::string& rel, const std::string& content) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel, std::ios::binary) << content;
    }
    fs::path at(const std::string& rel) const { return root_ / rel; }
    Answer call(const std::string& command, nlohmann::json args) {
        return app_->call("plugin:fs|" + command, args);
    }

    fs::path root_;
    std::optional<PluginApp> app_;
};

TEST_F(FsPluginTest, ReadFileAnswersBytesInsideTheScopeOnly) {
    const std::string notes = "[104,101,108,108,111,13,10,119,111,114,108,100,10,10,108,97,115,116]";
    struct Case {
        const char* what;
        nlohmann::json args;
        Answer expected;
    };
    const Case cases[] = {
        {"app data file", {{"path", at("app/notes.txt")}}, {true, notes}},
        {"temp file, every byte value", {{"path", at("tmp/clip.bin")}}, {true, "[0,255,10]"}},
        {"base dir AppData", {{"path", "notes.txt"}, {"options", {{"baseDir", 14}}}}, {true, notes}},
        {"base dir Temp", {{"path", "clip.bin"}, {"options", {{"baseDir", 12}}}}, {true, "[0,255,10]"}},
        {"link inside the scope", {{"path", at("app/sub/l")}}, {true, "[97]"}},
        {"outside", {{"path", at("outside/secret.txt")}}, forbidden(at("outside/secret.txt"))},
        {"dot-dot escape",
         {{"path", at("app/../outside/secret.txt")}},
         forbidden(at("app/../outside/secret.txt"))},
        {"symlink escape",
         {{"path", at("app/link-out/secret.txt")}},
         forbidden(at("app/link-out/secret.txt"))},
        {"dot-dot escape from the base dir",
         {{"path", "../outside/secret.txt"}, {"options", {{"baseDir", 14}}}},
         forbidden(at("app/../outside/secret.txt"))},
        {"absolute path with a base dir",
         {{"path", at("outside/secret.txt")}, {"options", {{"baseDir", 14}}}},
         forbidden(at("outside/secret.txt"))},
        {"relative without a base dir", {{"path", "notes.txt"}}, forbidden("notes.txt")},
        {"NUL byte",
         {{"path", at("app/notes.txt").string() + std::string(1, '\0')}},
         forbidden(at("app/notes.txt").string() + std::string(1, '\0'))},
        {"base dir without a folder",
         {{"path", "x.txt"}, {"options", {{"baseDir", 6}}}},
         fails("unknown base directory 6")},
        {"missing file",
         {{"path", at("app/missing.txt")}},
         fails("failed to open " + at("app/missing.txt").string() + ": No such file or directory")},
        {"no path", nlohmann::json::object(),
         fails("invalid args `path` for command `read_file`: command read_file missing required key path")},
    };
    for (const auto& c : cases) EXPECT_EQ(call("read_file", c.args), c.expected) << c.what;
}

TEST_F(FsPluginTest, TextFoldersAndExistence) {
    EXPECT_EQ(call("read_text_file", {{"path", at("app/notes.txt")}}),
              (Answer{true, R"("hello\r\nworld\n\nlast")"}));
    EXPECT_EQ(call("read_text_file", {{"path", at("tmp/clip.bin")}}),
              (Answer{true, "\"\\u0000\xef\xbf\xbd\\n\""}));
    EXPECT_EQ(call("read_text_file", {{"path", at("outside/secret.txt")}}),
              forbidden(at("outside/secret.txt")));
    EXPECT_EQ(call("read_dir", {{"path", "sub"}, {"options", {{"baseDir", 14}}}}),
              (Answer{true, R"([{"name":"a.txt","isDirectory":false,"isFile":true,"isSymlink":false},)"
                            R"({"name":"d","isDirectory":true,"isFile":false,"isSymlink":false},)"
                            R"({"name":"l","isDirectory":false,"isFile":false,"isSymlink":true}])"}));
    EXPECT_EQ(call("read_dir", {{"path", at("app/link-out")}}), forbidden(at("app/link-out")));
    EXPECT_EQ(call("exists", {{"path", at("app/notes.txt")}}), (Answer{true, "true"}));
    EXPECT_EQ(call("exists", {{"path", at("app/nothing")}}), (Answer{true, "false"}));
    EXPECT_EQ(call("exists", {{"path", at("outside/secret.txt")}}), forbidden(at("outside/secret.txt")));
}

TEST_F(FsPluginTest, MkdirCreatesOnlyInsideTheScope) {
    EXPECT_EQ(call("mkdir", {{"path", at("app/x/y")}, {"options", {{"recursive", true}}}}),
              (Answer{true, "null"}));
    EXPECT_TRUE(fs::is_directory(at("app/x/y")));
    EXPECT_EQ(call("mkdir", {{"path", at("app/p/q")}}),
              fails("failed to create directory " + at("app/p/q").string() + ": No such file or directory"));
    EXPECT_EQ(call("mkdir", {{"path", "made"}, {"options", {{"baseDir", 12}}}}), (Answer{true, "null"}));
    EXPECT_TRUE(fs::is_directory(at("tmp/made")));
    EXPECT_EQ(call("mkdir", {{"path", at("app/link-out/new")}, {"options", {{"recursive", true}}}}),
              forbidden(at("app/link-out/new")));
    EXPECT_EQ(call("mkdir", {{"path", at("outside/new")}}), forbidden(at("outside/new")));
    EXPECT_FALSE(fs::exists(at("outside/new")));
}

TEST_F(FsPluginTest, LinesComeOneByOneThenNull) {
    auto rid = call("read_text_file_lines", {{"path", at("app/notes.txt")}});
    ASSERT_TRUE(rid.ok) << rid.json;
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i)
        lines.push_back(call("read_text_file_lines_next", {{"rid", std::stoi(rid.json)}}).json);
    EXPECT_EQ(lines, (std::vector<std::string>{R"("hello")", R"("world")", R"("")", R"("last")", "null",
                                               json::encode("unknown resource id " + rid.json)}));
    EXPECT_EQ(call("read_text_file_lines", {{"path", at("app/link-out/secret.txt")}}),
              forbidden(at("app/link-out/secret.txt")));
}

TEST_F(FsPluginTest, AFileAboveTheLimitIsRefused) {
    fs::resize_file(at("app/notes.txt"), host::kFsReadLimit + 1);  // sparse: takes no room
    auto expected = fails("file too large to read: " + at("app/notes.txt").string() + " holds " +
                          std::to_string(host::kFsReadLimit + 1) + " bytes, more than the limit of " +
                          std::to_string(host::kFsReadLimit));
    EXPECT_EQ(call("read_file", {{"path", at("app/notes.txt")}}), expected);
    EXPECT_EQ(call("read_text_file", {{"path", at("app/notes.txt")}}), expected);
}

TEST_F(FsPluginTest, GrantedKeysThatNameNoCommandAreUnknown) {
    EXPECT_EQ(call("scope-app-index", nlohmann::json::object()), fails("Command scope-app-index not found"));
    EXPECT_EQ(call("scope-app-recursive", nlohmann::json::object()),
              fails("Command scope-app-recursive not found"));
}

TEST(BasicPlugins, ClipboardTextLandsOnThePlatformClipboard) {
    PluginApp app;
    EXPECT_EQ(app.call("plugin:clipboard-manager|write_text", {{"text", "https://tallowick.example/s/abc"}}),
              (Answer{true, "null"}));
    auto text = app.world().clipboard->read_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "https://tallowick.example/s/abc");
    EXPECT_EQ(app.call("plugin:clipboard-manager|read_text"),
              (Answer{true, R"("https://tallowick.example/s/abc")"}));
}

TEST(BasicPlugins, ShellOpensOnlyTargetsMatchingThePatternInFull) {
    PluginApp app;
    const Answer refused = fails("the target does not match the allowed pattern");
    struct Case {
        std::string target;
        Answer expected;
    };
    const Case cases[] = {
        {"https://tallowick.example/recordings/7", {true, "null"}},
        {"mailto:help@tallowick.example", {true, "null"}},
        {"file:///etc/passwd#https://a.b", refused},
        {"javascript:alert(1)//https://a.b", refused},
        {" https://a.b", refused},
        {"https://a.b\n/x", refused},
        {"https://" + std::string(3000, 'a'),
         fails("the target is too long to open: more than 2048 characters")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app.call("plugin:shell|open", {{"path", c.target}, {"with", nullptr}}), c.expected)
            << c.target;
    EXPECT_EQ(app.call("plugin:shell|open", {{"path", "https://a.b"}, {"with", "/bin/sh"}}),
              fails("opening with a chosen program is not allowed"));
    EXPECT_EQ(app.world().opener->opened(),
              (std::vector<std::string>{"https://tallowick.example/recordings/7",
                                        "mailto:help@tallowick.example"}));
}

TEST(BasicPlugins, AutostartRoundTripWithNoArguments) {
    PluginApp app;
    EXPECT_EQ(app.call("plugin:autostart|is_enabled"), (Answer{true, "false"}));
    EXPECT_EQ(app.call("plugin:autostart|enable"), (Answer{true, "null"}));
    EXPECT_EQ(app.world().autostart->arguments(),
              std::optional<std::vector<std::string>>(std::vector<std::string>{}));
    EXPECT_EQ(app.call("plugin:autostart|is_enabled"), (Answer{true, "true"}));
    EXPECT_EQ(app.call("plugin:autostart|disable"), (Answer{true, "null"}));
    EXPECT_EQ(app.call("plugin:autostart|is_enabled"), (Answer{true, "false"}));
}

// The window is 400 x 300 logical, 600 x 450 physical on the primary monitor: 2560 x 1440 at (1920, 0),
// scale 1.5.
platform::sim::World two_monitors() {
    platform::MonitorInfo left{"\\\\.\\DISPLAY2", 0, 0, 1920, 1080, 1.0, false};
    platform::MonitorInfo primary{"\\\\.\\DISPLAY1", 1920, 0, 2560, 1440, 1.5, true};
    auto world = platform::sim::default_world();
    world.monitors = std::make_shared<platform::sim::SimMonitors>(std::vector{left, primary});
    return world;
}

TEST(BasicPlugins, PositionerMovesTheCallingWindowOnThePrimaryMonitor) {
    PluginApp app({}, two_monitors());
    struct Case {
        const char* command;
        nlohmann::json args;
        Answer answer;
        int32_t x, y;
    };
    const Case cases[] = {
        {"move_window", {{"position", 8}}, {true, "null"}, 1920 + (2560 - 600) / 2, (1440 - 450) / 2},
        {"move_window", {{"position", 0}}, {true, "null"}, 1920, 0},
        {"move_window", {{"position", 3}}, {true, "null"}, 1920 + 2560 - 600, 1440 - 450},
        {"move_window", {{"position", 13}}, fails("tray position not set"), 1920 + 2560 - 600, 1440 - 450},
        {"set_tray_icon_state",
         {{"state", {{"position", {{"x", 4300}, {"y", 1400}}}, {"size", {{"width", 40}, {"height", 40}}}}}},
         {true, "null"},
         1920 + 2560 - 600,
         1440 - 450},
        {"move_window", {{"position", 13}}, {true, "null"}, 4300 + (40 - 600) / 2, 1400 - 450},
        {"move_window", {{"position", 10}}, {true, "null"}, 4300, 1400},
        {"move_window_constrained", {{"position", 10}}, {true, "null"}, 1920 + 2560 - 600, 1440 - 450},
        {"move_window",
         {{"position", 15}},
         fails("invalid args `position` for command `move_window`: invalid value: integer `15`, expected a "
               "position "
               "from 0 to 14"),
         1920 + 2560 - 600,
         1440 - 450},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app.call(std::string("plugin:positioner|") + c.command, c.args), c.answer) << c.args.dump();
        auto s = app.window()->state();
        EXPECT_EQ(std::pair(s.x, s.y), std::pair(c.x, c.y)) << c.args.dump();
    }
}

}  // namespace
}  // namespace tw
