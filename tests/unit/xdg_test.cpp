// The desktop entries of the Linux desktop's registrations, written into scratch XDG folders and checked with
// the freedesktop tools (desktop-file-validate, xdg-mime).
#include <gtest/gtest.h>

#include <fstream>

#include "posix/process.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "xdg/desktop_entry.hpp"
#include "xdg/xdg_services.hpp"

namespace tw {
namespace {

namespace xdg = platform::xdg;
using test::ScopedEnv;

// The user's folders in a scratch folder of the test's own.
struct ScratchXdg {
    testing::ScratchDir dir{"tw-xdg"};
    ScopedEnv data{"XDG_DATA_HOME", (dir.path / "data").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path / "config").string()};
    ScopedEnv desktop{"XDG_CURRENT_DESKTOP", nullptr};
    // The system's data folders: none with the package in them unless a test installs it there.
    ScopedEnv dirs{"XDG_DATA_DIRS", (dir.path / "system" / "share").string()};

    // The package's desktop entry and program under dir/system, as dpkg would put them under /usr.
    std::filesystem::path install_package() const {
        auto share = dir.path / "system" / "share" / "applications";
        auto program = dir.path / "system" / "lib" / "tallowick" / "tallowick";
        std::filesystem::create_directories(share);
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(share / "tallowick.desktop") << "[Desktop Entry]\nType=Application\nName=Tallowick AI\n"
                                                      "Exec=tallowick %u\nMimeType=x-scheme-handler/tallowick;\n";
        std::ofstream(program) << "#!/bin/sh\n";
        return program;
    }
};

platform::ProcessOutput run(const std::string& program, const std::vector<std::string>& args) {
    auto out = platform::posix::make_processes()->run(program, args, {});
    EXPECT_TRUE(out) << program << ": " << out.error();
    return out ? *out : platform::ProcessOutput{};
}

std::string validation(const std::filesystem::path& file) {
    auto out = run("desktop-file-validate", {file.string()});
    return out.status.success() ? "" : out.stdout_bytes + out.stderr_bytes;
}

TEST(DesktopEntry, ExecQuotesAndEscapesAsTheSpecificationSays) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string want;  // as written in the file; empty: refused
    } cases[] = {
        {"/usr/lib/tallowick/tallowick", {}, "/usr/lib/tallowick/tallowick"},
        {"/opt/My Apps/tallowick", {"--flag"}, R"("/opt/My Apps/tallowick" --flag)"},
        {"/home/a/$HOME/t", {}, R"("/home/a/\\$HOME/t")"},
        {"/tmp/back\\slash", {}, R"("/tmp/back\\\\slash")"},
        {"/tmp/say\"hi\"", {}, R"("/tmp/say\\"hi\\"")"},
        {"/tmp/100%", {"50%", ""}, R"(/tmp/100%% 50%% "")"},
        {"/tmp/line\nbreak", {}, ""},
        {"/tmp/t", {"\x01"}, ""},
        {"/tmp/\xff\xfe", {}, ""},
    };
    for (const auto& c : cases) {
        auto got = xdg::exec_value(c.program, c.args);
        if (c.want.empty()) {
            EXPECT_FALSE(got) << c.program;
        } else {
            ASSERT_TRUE(got) << c.program << ": " << got.error();
            EXPECT_EQ(*got, c.want) << c.program;
        }
    }
}

TEST(DesktopEntry, WhatIsWrittenReadsBackAndValidates) {
    ScratchXdg xdg;
    auto file = xdg.dir.path / "a" / "b" / "probe.desktop";
    auto exec = xdg::exec_value("/opt/My Apps/t", {"%u"});
    ASSERT_TRUE(exec);
    std::string text = "[Desktop Entry]\nType=Application\nName=" + xdg::string_value("Two\nlines \\ here") +
                       "\nExec=" + *exec + "\n[X-Other Group]\nName=not this\n";
    ASSERT_TRUE(xdg::write_entry(file, text));
    EXPECT_EQ(validation(file), "");
    auto keys = xdg::read_entry(file);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->at("Name"), "Two\nlines \\ here");
    EXPECT_EQ(keys->at("Exec"), R"("/opt/My Apps/t" %%u)");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    EXPECT_FALSE(xdg::read_entry(xdg.dir.path / "missing.desktop"));
}

TEST(UrlSchemes, TheHandlerIsAnEntryOfTheUsersApplicationsAndTheSchemesDefault) {
    ScratchXdg xdg;
    auto schemes = xdg::make_url_schemes(platform::posix::make_processes());
    for (int round = 0; round < 2; ++round) {  // written anew on every start
        auto done = schemes->register_handler("tallowick", "Tallowick AI", "/usr/lib/tallowick/tallowick");
        ASSERT_TRUE(done) << done.error();
    }
    auto file = xdg.dir.path / "data" / "applications" / "tallowick-url-handler.desktop";
    EXPECT_EQ(validation(file), "");
    auto keys = xdg::read_entry(file);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->at("Exec"), "/usr/lib/tallowick/tallowick %u");
    EXPECT_EQ(keys->at("MimeType"), "x-scheme-handler/tallowick;");
    EXPECT_EQ(keys->at("Name"), "Tallowick AI");
    EXPECT_EQ(keys->at("Icon"), "tallowick");
    EXPECT_EQ(keys->at("NoDisplay"), "true");
    auto asked = run("xdg-mime", {"query", "default", "x-scheme-handler/tallowick"});
    EXPECT_EQ(asked.stdout_bytes, "tallowick-url-handler.desktop\n");

    for (const char* bad : {"", "Tallowick", "1scheme", "tall owick", "tallowick/x"})
        EXPECT_FALSE(schemes->register_handler(bad, "Tallowick AI", "/usr/bin/t")) << bad;
}

TEST(UrlSchemes, TheInstalledProgramUsesThePackagesEntryAndRemovesTheUsersOwn) {
    ScratchXdg xdg;
    auto schemes = xdg::make_url_schemes(platform::posix::make_processes());
    // An earlier version (or a development build before the package came) wrote the user's own entry.
    ASSERT_TRUE(schemes->register_handler("tallowick", "Tallowick AI", "/opt/dev/build/src/tallowick"));
    auto own = xdg.dir.path / "data" / "applications" / "tallowick-url-handler.desktop";
    ASSERT_TRUE(std::filesystem::exists(own));

    auto program = xdg.install_package();
    // The program run through a link (/usr/bin/tallowick) is the same file.
    auto link = xdg.dir.path / "system" / "bin" / "tallowick";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(program, link);
    auto done = schemes->register_handler("tallowick", "Tallowick AI", link);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_EQ(run("xdg-mime", {"query", "default", "x-scheme-handler/tallowick"}).stdout_bytes,
              "tallowick.desktop\n");
}

TEST(UrlSchemes, ADevelopmentBuildLeavesTheLinksToTheInstalledProgram) {
    ScratchXdg xdg;
    auto program = xdg.install_package();
    auto schemes = xdg::make_url_schemes(platform::posix::make_processes());
    ASSERT_TRUE(schemes->register_handler("tallowick", "Tallowick AI", program));
    auto done = schemes->register_handler("tallowick", "Tallowick AI", "/opt/dev/build/src/tallowick");
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(std::filesystem::exists(xdg.dir.path / "data" / "applications" / "tallowick-url-handler.desktop"));
    EXPECT_EQ(run("xdg-mime", {"query", "default", "x-scheme-handler/tallowick"}).stdout_bytes,
              "tallowick.desktop\n");
}

TEST(UrlSchemes, AFailingXdgMimeIsTheError) {
    struct Refusing : platform::Processes {
        Result<platform::ProcessOutput> run(std::string_view, const std::vector<std::string>&,
                                            const platform::ProcessOptions&) override {
            platform::ProcessOutput out;
            out.status = {platform::ExitStatus::Kind::exited, 4};
            out.stderr_bytes = "xdg-mime: no writable mimeapps.list\n";
            return out;
        }
    };
    ScratchXdg xdg;
    auto done =
        xdg::make_url_schemes(std::make_shared<Refusing>())->register_handler("tallowick", "T", "/usr/bin/t");
    ASSERT_FALSE(done);
    EXPECT_EQ(
        done.error(),
        "xdg-mime default tallowick-url-handler.desktop x-scheme-handler/tallowick failed (exit code: 4): "
        "xdg-mime: no writable mimeapps.list");
}

TEST(Autostart, AnEntryInTheUsersAutostartFolder) {
    ScratchXdg xdg;
    auto autostart = xdg::make_autostart("Tallowick AI", "tallowick", "/opt/My Apps/tallowick");
    auto file = xdg.dir.path / "config" / "autostart" / "tallowick.desktop";
    EXPECT_EQ(*autostart->is_enabled(), false);
    ASSERT_TRUE(autostart->enable({}));
    EXPECT_EQ(*autostart->is_enabled(), true);
    EXPECT_EQ(validation(file), "");
    auto keys = xdg::read_entry(file);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->at("Exec"), "\"/opt/My Apps/tallowick\"");
    EXPECT_EQ(keys->at("Type"), "Application");
    EXPECT_EQ(keys->at("Name"), "Tallowick AI");

    // Turned off by the user in the desktop's settings, as the desktops write it.
    for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=T\nExec=t\n" << off << "\n";
        EXPECT_EQ(*autostart->is_enabled(), false) << off;
    }
    ASSERT_TRUE(autostart->enable({"--minimized"}));
    EXPECT_EQ(xdg::read_entry(file)->at("Exec"), "\"/opt/My Apps/tallowick\" --minimized");
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(*autostart->is_enabled(), false);
    EXPECT_TRUE(autostart->disable());  // nothing to remove
}

}  // namespace
}  // namespace tw
