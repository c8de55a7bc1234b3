// The update installer of a Debian system, with a stand-in for pkexec that records what it was asked to run
// and ends as PolicyKit or apt-get would.
#include "linux/debian_installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "posix/process.hpp"
#include "support/scratch_dir.hpp"

namespace tw {
namespace {

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DebianInstaller, InstallsThePackageWithAptGetAsTheAdministrator) {
    struct Case {
        const char* name;
        const char* file;  // the downloaded file's name
        int exit_code;
        const char* words;  // what the stand-in writes to standard error
        const char* want;   // the error; empty: installed
    } cases[] = {
        {"installed", "tallowick_1.0.7_amd64.deb", 0, "", ""},
        {"a name without .deb is given one", "installer", 0, "", ""},
        {"the password dialog dismissed", "t.deb", 126, "",
         "the update was not installed: the administrator's password was not given"},
        {"no authentication agent", "t.deb", 127,
         "Error executing command as another user: No authentication agent found.\n",
         "the update was not installed: pkexec could not get the administrator's permission (Error executing "
         "command "
         "as another user: No authentication agent found.)"},
        {"apt-get fails", "t.deb", 100, "E: Unmet dependencies.\n",
         "apt-get could not install the update (exit code: 100): E: Unmet dependencies."},
        {"a file renamed for apt-get that it refuses", "installer", 100, "E: Invalid archive.\n",
         "apt-get could not install the update (exit code: 100): E: Invalid archive."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir("tw-deb");
        auto pkexec = dir.path / "pkexec";
        std::ofstream(pkexec) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir.path / "args").string()
                              << "'\n[ -f \"$4\" ] && echo present > '" << (dir.path / "seen").string()
                              << "'\n"
                              << "printf '" << c.words << "' >&2\nexit " << c.exit_code << "\n";
        ::chmod(pkexec.c_str(), 0755);
        auto download = dir.path / "update";
        std::filesystem::create_directory(download);
        auto file = download / c.file;
        std::ofstream(file) << "package";
        auto installer = platform::linux_desktop::make_debian_installer(
            platform::posix::make_processes(), {pkexec.string(), "/usr/bin/apt-get"});
        auto done = installer->hand_over(file);
        std::filesystem::path package =
            file.extension() == ".deb" ? file : std::filesystem::path(file.string() + ".deb");
        EXPECT_EQ(slurp(dir.path / "args"), "/usr/bin/apt-get\ninstall\n-y\n" + package.string() + "\n");
        EXPECT_EQ(slurp(dir.path / "seen"), "present\n");
        if (*c.want) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), c.want);
            // Kept under the name it was handed over with, for another try.
            EXPECT_TRUE(std::filesystem::exists(file));
        } else {
            EXPECT_TRUE(done) << done.error();
            EXPECT_FALSE(std::filesystem::exists(download));  // the package and its folder are gone
        }
    }
}

TEST(DebianInstaller, WithoutPkexecItSaysSo) {
    testing::ScratchDir dir("tw-deb");
    std::ofstream(dir.path / "t.deb") << "package";
    auto installer = platform::linux_desktop::make_debian_installer(
        platform::posix::make_processes(), {(dir.path / "no-pkexec").string(), "/usr/bin/apt-get"});
    auto done = installer->hand_over(dir.path / "t.deb");
    ASSERT_FALSE(done);
    EXPECT_TRUE(
        done.error().starts_with("failed to run pkexec (" + (dir.path / "no-pkexec").string() + "): "))
        << done.error();
    EXPECT_TRUE(installer->update_target().starts_with("linux-")) << installer->update_target();
    EXPECT_TRUE(installer->update_target().ends_with("-deb"));
}

}  // namespace
}  // namespace tw
