// The update installer of a Debian system, with a stand-in for pkexec that records what it was asked to run
// and ends as PolicyKit or the privileged step (tools/install_update) would.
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

TEST(DebianInstaller, HandsThePackageToThePrivilegedStepAsTheAdministrator) {
    struct Case {
        const char* name;
        int exit_code;
        const char* words;  // what the stand-in writes to standard error
        const char* want;   // the error; empty: installed
    } cases[] = {
        {"installed", 0, "", ""},
        {"the password dialog dismissed", 126, "",
         "the update was not installed: the administrator's password was not given"},
        {"no authentication agent", 127, "Error executing command as another user: No authentication agent found.\n",
         "the update was not installed: pkexec could not get the administrator's permission (Error executing "
         "command as another user: No authentication agent found.)"},
        {"the step refuses the file", 4,
         "install-update: the update package's signature does not hold: the signature does not match\n",
         "the update was not installed (exit code: 4): the update package's signature does not hold: the "
         "signature does not match"},
        {"apt-get fails", 6,
         "some progress\ninstall-update: apt-get could not install the update (exit code 100): E: Unmet "
         "dependencies.\n",
         "the update was not installed (exit code: 6): apt-get could not install the update (exit code 100): E: "
         "Unmet dependencies."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir("tw-deb");
        auto pkexec = dir.path / "pkexec";
        auto helper = dir.path / "install-update";
        std::ofstream(helper) << "#!/bin/sh\nexit 0\n";
        ::chmod(helper.c_str(), 0755);
        std::ofstream(dir.path / "words") << c.words;
        std::ofstream(pkexec) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir.path / "args").string()
                              << "'\n[ -f \"$2\" ] && echo present > '" << (dir.path / "seen").string()
                              << "'\n"
                              << "cat '" << (dir.path / "words").string() << "' >&2\nexit " << c.exit_code
                              << "\n";
        ::chmod(pkexec.c_str(), 0755);
        auto download = dir.path / "update";
        std::filesystem::create_directory(download);
        auto file = download / "tallowick_1.0.7_amd64.deb";
        std::ofstream(file) << "package";
        auto installer = platform::linux_desktop::make_debian_installer(platform::posix::make_processes(),
                                                                        {pkexec.string(), helper.string()});
        auto done = installer->hand_over(file, {"1.0.7", "c2lnbmF0dXJl"});
        EXPECT_EQ(slurp(dir.path / "args"), helper.string() + "\n" + file.string() + "\n1.0.7\nc2lnbmF0dXJl\n");
        EXPECT_EQ(slurp(dir.path / "seen"), "present\n");
        if (*c.want) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), c.want);
            EXPECT_TRUE(std::filesystem::exists(file));  // the caller's to remove
        } else {
            EXPECT_TRUE(done) << done.error();
            EXPECT_FALSE(std::filesystem::exists(download));  // the package and its folder are gone
        }
    }
}

TEST(DebianInstaller, WithoutPkexecOrThePrivilegedStepItSaysSo) {
    testing::ScratchDir dir("tw-deb");
    std::ofstream(dir.path / "t.deb") << "package";
    auto helper = dir.path / "install-update";
    auto missing = platform::linux_desktop::make_debian_installer(
        platform::posix::make_processes(), {(dir.path / "pkexec").string(), helper.string()});
    auto done = missing->hand_over(dir.path / "t.deb", {"1.0.7", "x"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "the update cannot be installed here: " + helper.string() +
                                " is missing (it comes with the tallowick package)");

    std::ofstream(helper) << "#!/bin/sh\nexit 0\n";
    ::chmod(helper.c_str(), 0755);
    auto installer = platform::linux_desktop::make_debian_installer(
        platform::posix::make_processes(), {(dir.path / "no-pkexec").string(), helper.string()});
    done = installer->hand_over(dir.path / "t.deb", {"1.0.7", "x"});
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("failed to run pkexec (" + (dir.path / "no-pkexec").string() + "): "))
        << done.error();
    EXPECT_TRUE(installer->update_target().starts_with("linux-")) << installer->update_target();
    EXPECT_TRUE(installer->update_target().ends_with("-deb"));
}

}  // namespace
}  // namespace tw
