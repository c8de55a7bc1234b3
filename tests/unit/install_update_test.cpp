// The privileged step of an update (tools/install_update) on real Debian packages made by the test with
// dpkg-deb, signed with a key of the test's, and with stand-ins for apt-get (which keeps what it was given) and
// dpkg-query (the version installed). It installs only its own copy of a package that holds the signature, is
// "tallowick" at the offered version and newer than the installed one, with apt-get removing nothing.
#include "install_update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/minisign_signer.hpp"
#include "support/scratch_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace tw::install_update;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
}

class InstallUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v dpkg-deb >/dev/null") != 0) GTEST_SKIP() << "no dpkg-deb on this system";
        fs::create_directories(work);
        // apt-get keeps its arguments and the bytes of the package it was given; with a file named "swap"
        // beside it, it first replaces the user's file (the download) with other bytes; it says the words of
        // "apt-words" and ends with the status in "apt-status" (the step gives it an environment of its own).
        const std::string d = dir.path.string();
        const std::string q = "'" + d + "/";
        write_script(dir.path / "apt-get",
                     "printf '%s\\n' \"$@\" > " + q + "apt-args'\n" +
                         "[ -f " + q + "swap' ] && cp " + q + "swap' '" + download().string() + "'\n" +
                         "cp \"$4\" " + q + "apt-got'\n" +
                         "[ -f " + q + "apt-words' ] && cat " + q + "apt-words' >&2\n" +
                         "exit $(cat " + q + "apt-status' 2>/dev/null || echo 0)\n");
        installed(std::nullopt);
        options.pubkey = key.pubkey_base64();
        options.work_dir = work;
        options.apt_get = (dir.path / "apt-get").string();
        options.dpkg_query = (dir.path / "dpkg-query").string();
    }

    // The version dpkg-query reports as installed; none: not installed.
    void installed(std::optional<std::string> version) {
        write_script(dir.path / "dpkg-query",
                     version ? "printf 'installed " + *version + "'\n" : "echo 'no packages found' >&2\nexit 1\n");
    }

    // A Debian package of that name and version, as bytes.
    std::string make_deb(const std::string& package, const std::string& version) {
        const fs::path root = dir.path / ("root-" + package + "-" + version);
        fs::create_directories(root / "DEBIAN");
        fs::create_directories(root / "usr/share/doc" / package);
        std::ofstream(root / "DEBIAN/control") << "Package: " << package << "\nVersion: " << version
                                               << "\nArchitecture: all\nMaintainer: Tests <t@example.org>\n"
                                               << "Description: a package of the tests\n a package of the tests\n";
        std::ofstream(root / "usr/share/doc" / package / "copyright") << "none\n";
        const fs::path deb = dir.path / (package + "_" + version + ".deb");
        const std::string cmd = "dpkg-deb --root-owner-group -Zgzip --build '" + root.string() + "' '" +
                                deb.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return slurp(deb);
    }

    // The user's download: the bytes at the path the updater hands over.
    fs::path download() const { return dir.path / "download" / "tallowick_1.0.7_amd64.deb"; }
    void place(const std::string& bytes) {
        fs::create_directories(download().parent_path());
        std::ofstream(download(), std::ios::binary) << bytes;
    }

    Outcome run(const std::string& signature, const std::string& version = "1.0.7") {
        return install(options, {download(), version, signature});
    }

    testing::ScratchDir dir{"tw-install-update"};
    fs::path work = dir.path / "work";
    testing::SigningKey key = testing::SigningKey::make();
    Options options;
};

TEST_F(InstallUpdate, InstallsItsOwnCopyOfTheSignedPackageWithoutRemovals) {
    const std::string deb = make_deb("tallowick", "1.0.7");
    place(deb);
    installed("1.0.6");
    // The download is swapped while apt-get runs: what apt-get reads is the copy that was checked.
    std::ofstream(dir.path / "swap") << "something else";
    auto done = run(key.sign(deb));
    EXPECT_EQ(done.status, kInstalled) << done.message;
    EXPECT_EQ(done.message, "installed tallowick 1.0.7");
    const std::string args = slurp(dir.path / "apt-args");
    EXPECT_TRUE(args.starts_with("install\n--no-remove\n-y\n" + work.string() + "/tallowick-update-")) << args;
    EXPECT_TRUE(args.ends_with("/tallowick_1.0.7.deb\n")) << args;
    EXPECT_EQ(slurp(dir.path / "apt-got"), deb);
    EXPECT_EQ(slurp(download()), "something else");
    EXPECT_TRUE(fs::is_empty(work)) << "the copy goes once installed";
}

TEST_F(InstallUpdate, RefusesWhatIsNotTheVerifiedOfferedPackage) {
    const std::string deb = make_deb("tallowick", "1.0.7");
    const std::string other = make_deb("other", "1.0.7");
    const std::string older = make_deb("tallowick", "1.0.5");
    fs::create_directories(dir.path / "elsewhere");
    struct Case {
        const char* name;
        std::string placed;     // the download's bytes ("" for a link or no file)
        std::string signature;  // of the manifest
        std::optional<std::string> installed;
        uint64_t limit;
        int status;
        std::string message;
    } cases[] = {
        {"replaced after the program verified it", deb + "tail", key.sign(deb), "1.0.6", kPackageLimit,
         kBadSignature, "the update package's signature does not hold: "},
        {"signed by another key", deb, testing::SigningKey::make().sign(deb), "1.0.6", kPackageLimit,
         kBadSignature, "the update package's signature does not hold: "},
        {"another package", other, key.sign(other), "1.0.6", kPackageLimit, kWrongPackage,
         "the update package is other 1.0.7, not the offered tallowick 1.0.7"},
        {"another version", older, key.sign(older), "1.0.4", kPackageLimit, kWrongPackage,
         "the update package is tallowick 1.0.5, not the offered tallowick 1.0.7"},
        {"not newer than the installed one", deb, key.sign(deb), "1.0.7", kPackageLimit, kWrongPackage,
         "the update 1.0.7 is not newer than the installed 1.0.7"},
        {"larger than the limit", deb, key.sign(deb), std::nullopt, deb.size() - 1, kUnreadable,
         "the update package is larger than " + std::to_string(deb.size() - 1) + " bytes"},
        {"a link", "", key.sign(deb), std::nullopt, kPackageLimit, kUnreadable, "cannot open the update package "},
        {"no signature", deb, "bm90IGEgc2lnbmF0dXJl", std::nullopt, kPackageLimit, kBadSignature,
         "the update package's signature cannot be read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.path / "apt-args");
        fs::remove(download());
        if (c.placed.empty()) {
            std::ofstream(dir.path / "elsewhere" / "real.deb") << deb;
            fs::create_directories(download().parent_path());
            fs::create_symlink(dir.path / "elsewhere" / "real.deb", download());
        } else {
            place(c.placed);
        }
        installed(c.installed);
        options.limit = c.limit;
        auto done = run(c.signature);
        EXPECT_EQ(done.status, c.status) << done.message;
        EXPECT_TRUE(done.message.starts_with(c.message)) << done.message;
        EXPECT_FALSE(fs::exists(dir.path / "apt-args")) << "apt-get ran";
        EXPECT_TRUE(fs::is_empty(work));
    }
    // Arguments of another form never reach the file.
    EXPECT_EQ(run(key.sign(deb), "1.0.7; rm -rf /").status, kUsage);
    EXPECT_EQ(install(options, {"relative.deb", "1.0.7", key.sign(deb)}).status, kUsage);
    // Nor does a file that is no regular file.
    EXPECT_EQ(install(options, {"/dev/zero", "1.0.7", key.sign(deb)}).status, kUnreadable);
}

TEST_F(InstallUpdate, PassesOnWhyAptGetFailed) {
    const std::string deb = make_deb("tallowick", "1.0.7");
    place(deb);
    std::ofstream(dir.path / "apt-status") << "100\n";
    std::ofstream(dir.path / "apt-words") << "Reading package lists...\nE: Unmet dependencies.\n";
    auto done = run(key.sign(deb));
    EXPECT_EQ(done.status, kAptFailed);
    EXPECT_EQ(done.message,
              "apt-get could not install the update (exit code 100): Reading package lists... E: Unmet dependencies.");
    EXPECT_TRUE(fs::is_empty(work));
}

}  // namespace
}  // namespace tw
