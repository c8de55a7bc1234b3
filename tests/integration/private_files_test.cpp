// The data folder is the user's alone. Through the scenario driver, in a home that others may enter (0755, as
// useradd made homes before Debian 12): a data folder left open by an earlier version (0755, 0644 files, a 0755
// models folder with a partial download) is closed at start, and every kind of file
// the program then writes (a microphone recording, a system-audio recording, a screen recording, a screenshot)
// is 0600 in a 0700 folder; a link in the folder is passed by and its target keeps its mode. As root, a second
// user made for the test can read none of it, while it can read a file of the same home beside the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/driver_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json cmd(const char* name, json args = json::object()) {
    return {{"cmd", name}, {"args", std::move(args)}};
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// A user of the machine's own for the test, removed again at its end; none when this process cannot make one.
class OtherUser {
  public:
    OtherUser() {
        if (::geteuid() != 0 || std::system("command -v useradd >/dev/null && command -v runuser >/dev/null") != 0)
            return;
        name_ = "twpriv" + std::to_string(::getpid());
        if (std::system(("useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ +
                         " >/dev/null 2>&1").c_str()) != 0)
            name_.clear();
    }
    ~OtherUser() {
        if (!name_.empty()) (void)std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool made() const { return !name_.empty(); }
    // Whether the user can read the file, or list the folder.
    bool can_read(const fs::path& p) const {
        std::string what = fs::is_directory(p) ? "ls " : "cat ";
        return std::system(("runuser -u " + name_ + " -- " + what + "'" + p.string() + "' >/dev/null 2>&1").c_str()) ==
               0;
    }

  private:
    std::string name_;
};

TEST(PrivateFiles, TheDataFolderAndEveryFileTheProgramWritesAreTheUsersAlone) {
    tw::testing::DriverRun run("tw-private");
    run.with_data_home();
    // A home that others may enter, with what an earlier version left in it.
    const fs::path data = run.data_dir();
    fs::create_directories(data / "models");
    fs::permissions(run.dir(), fs::perms(0755));
    fs::permissions(run.dir() / "data", fs::perms(0755));
    fs::permissions(data, fs::perms(0755));
    fs::permissions(data / "models", fs::perms(0755));
    std::ofstream(run.dir() / "beside.txt") << "anyone may read this";
    fs::permissions(run.dir() / "beside.txt", fs::perms(0644));
    std::ofstream(data / "screenshot_20240101_120000.png") << "an earlier screenshot";
    std::ofstream(data / "models" / "ggml-base.en.bin.part") << "part of a download";
    std::ofstream(data / "recording_20240101_120000.wav") << "an earlier recording";
    for (const auto& f : {data / "screenshot_20240101_120000.png", data / "models" / "ggml-base.en.bin.part",
                          data / "recording_20240101_120000.wav"})
        fs::permissions(f, fs::perms(0644));
    fs::create_symlink(run.dir() / "beside.txt", data / "link-to-beside");

    const std::string world = R"({
      "monitors": [{"name": "\\\\.\\DISPLAY1", "width": 640, "height": 360, "primary": true}],
      "capture": {"pacing": "manual"},
      "loopback": {"source": {"tone_hz": 440, "amplitude": 0.3}},
      "microphone": {"format": "I16", "rate": 16000, "channels": 1, "source": {"tone_hz": 300, "amplitude": 0.2}}})";
    const auto out = run.run(
        world, std::vector<json>{
                   cmd("start_audio_recording"),
                   {{"until",
                     {{"line", cmd("get_recording_status")}, {"pointer", "/duration_seconds"}, {"at_least", 0.2}}}},
                   cmd("stop_audio_recording"),
                   cmd("start_system_audio_recording"),
                   {{"until",
                     {{"line", cmd("get_system_audio_status")}, {"pointer", "/duration_seconds"}, {"at_least", 0.3}}}},
                   cmd("stop_system_audio_recording"),
                   cmd("start_screen_recording", {{"mode", "fullscreen"}}),
                   {{"capture_frames", {{"frames", 30}}}},
                   cmd("stop_screen_recording"),
                   cmd("take_screenshot", {{"mode", "primary"}}),
               });
    ASSERT_EQ(out.size(), 10u) << run.log();
    for (size_t i : {0u, 3u, 6u, 9u}) ASSERT_TRUE(out[i].contains("ok")) << i << ": " << out[i] << run.log();

    // Each kind of file written by this run, and what was there before.
    std::map<std::string, int> kinds;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        if (fs::is_symlink(e.symlink_status())) continue;
        if (e.is_directory()) {
            EXPECT_EQ(octal(mode_of(e.path())), "0700") << e.path();
            continue;
        }
        files.push_back(e.path());
        EXPECT_EQ(octal(mode_of(e.path())), "0600") << e.path();
        const std::string name = e.path().filename().string();
        for (const char* prefix : {"recording_", "system_audio_", "screen_recording_", "screenshot_"})
            if (name.starts_with(prefix)) ++kinds[prefix];
    }
    EXPECT_EQ(octal(mode_of(data)), "0700");
    EXPECT_EQ(kinds["recording_"], 2) << "the earlier one and this run's";
    EXPECT_EQ(kinds["system_audio_"], 1);
    EXPECT_EQ(kinds["screen_recording_"], 1);
    EXPECT_EQ(kinds["screenshot_"], 2);
    // The link is no file of ours: neither it nor what it names changed.
    EXPECT_EQ(octal(mode_of(run.dir() / "beside.txt")), "0644");

    OtherUser other;
    if (!other.made()) GTEST_SKIP() << "no second user: this test makes one only as root, with useradd and runuser";
    ASSERT_TRUE(other.can_read(run.dir() / "beside.txt")) << "the home itself must let others in for this test";
    EXPECT_FALSE(other.can_read(data));
    for (const auto& f : files) EXPECT_FALSE(other.can_read(f)) << f;
    // Even with the folder opened again by hand, the files stay closed.
    fs::permissions(data, fs::perms(0755));
    fs::permissions(data / "models", fs::perms(0755));
    for (const auto& f : files) EXPECT_FALSE(other.can_read(f)) << f;
}

}  // namespace
