// The MP4 writers when the data folder cannot take the file: a full disk (a tmpfs of a few KiB) and a read-only
// folder (the tmpfs remounted read-only), each in a mount namespace of the driver's own. A screen recording that
// fills the disk stops by itself with the write-failure text in its status and in its stop's answer, and the
// file keeps what was written; a start on a read-only folder fails at once with a clear text. The meeting video
// says the same in its log and keeps its file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/mp4_file.hpp"
#include "support/driver_process.hpp"
#include "support/eventually.hpp"
#include "support/media_probe.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tw::testing::DriverProcess;

json cmd(const std::string& name, json args = json::object()) { return {{"cmd", name}, {"args", std::move(args)}}; }

const std::string kWorld = R"({
  "monitors": [{"name": "\\\\.\\DISPLAY1", "width": 1280, "height": 720, "primary": true}],
  "windows": [{"title": "Zoom Meeting", "class": "ZPContentViewWndClass", "process": "Zoom.exe", "pid": 30,
               "rect": [100, 100, 740, 580]}],
  "loopback": {"source": {"tone_hz": 440, "amplitude": 0.3}},
  "microphone": {"format": "I16", "rate": 48000, "channels": 1, "source": {"tone_hz": 300, "amplitude": 0.2}}})";

enum class Folder { Full, ReadOnly };

// The driver in a mount namespace of its own whose data folder is a tmpfs of 96 KiB, read-only when asked; what
// the folder holds is copied to `kept` when the driver has ended. As root a mount namespace alone; otherwise in
// a user namespace too.
struct Contained {
    tw::testing::ScratchDir dir{"tw-mp4-failure"};
    fs::path data = dir.path / "data";
    fs::path kept = dir.path / "kept";
    DriverProcess run;

    explicit Contained(Folder folder)
        : run(dir.path, kWorld, {"XDG_DATA_HOME=" + data.string(), "TW_DATA=" + data.string(),
                                 "TW_KEPT=" + kept.string(), std::string("TW_RO=") + (folder == Folder::ReadOnly ? "1" : "0")},
              "driver.log", launcher()) {}

    static std::vector<std::string> launcher() {
        std::vector<std::string> l = {"unshare"};
        if (::geteuid() != 0) l.push_back("-r");
        l.insert(l.end(), {"-m", "sh", "-c",
                           "mkdir -p \"$TW_DATA\" \"$TW_KEPT\" && mount -t tmpfs -o size=96k tmpfs \"$TW_DATA\" && "
                           "mkdir \"$TW_DATA/org.tallowick.desktop\" && "
                           "if [ \"$TW_RO\" = 1 ]; then mount -o remount,ro \"$TW_DATA\"; fi && \"$@\"; s=$?; "
                           "cp -a \"$TW_DATA/org.tallowick.desktop/.\" \"$TW_KEPT/\"; exit $s",
                           "sh"});
        return l;
    }
    fs::path kept_file(const fs::path& inside) const { return kept / inside.filename(); }
};

// The file plays: its fragments are whole, and ffprobe finds frames in it.
void expect_plays(const fs::path& file) {
    ASSERT_TRUE(fs::exists(file)) << file;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto layout = tw::platform::read_mp4_layout(fd);
    ::close(fd);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->whole_bytes, fs::file_size(file));
    EXPECT_FALSE(tw::testing::video_frame_times(file).empty());
}

TEST(Mp4WriteFailure, AScreenRecordingThatFillsTheDiskStopsAndSaysSo) {
    Contained c(Folder::Full);
    auto started = c.run.ask(cmd("start_screen_recording", {{"mode", "fullscreen"}}));
    ASSERT_TRUE(started && started->contains("ok")) << c.run.log();
    const fs::path file = started->at("ok").get<std::string>();
    json status;
    ASSERT_TRUE(tw::testing::eventually([&] {
        auto s = c.run.ask(cmd("get_screen_recording_status"));
        status = s ? s->value("ok", json()) : json();
        return status.is_object() && status["error"].is_string();
    })) << status << c.run.log();
    const std::string text = status["error"];
    EXPECT_EQ(text.rfind("Recording stopped: could not write " + file.string() + ": No space left on device", 0), 0u)
        << text;
    EXPECT_EQ(status["is_recording"], false);
    // The stop that follows refuses with the same text, so the page keeps the file instead of uploading it.
    auto stopped = c.run.ask(cmd("stop_screen_recording"));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, json({{"err", text}}));
    // The status keeps it until the next start.
    auto again = c.run.ask(cmd("get_screen_recording_status"));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["ok"]["error"], text);
    EXPECT_EQ(c.run.end(), 0) << c.run.log();
    expect_plays(c.kept_file(file));
}

TEST(Mp4WriteFailure, AMeetingVideoThatFillsTheDiskSaysSoAndKeepsItsFile) {
    Contained c(Folder::Full);
    auto started = c.run.ask(cmd("start_system_audio_recording", {{"wantVideo", true}}));
    ASSERT_TRUE(started && started->contains("ok")) << c.run.log();
    const fs::path file = fs::path(started->at("ok").get<std::string>()).replace_extension(".mp4");
    EXPECT_TRUE(c.run.log_shows("[SystemAudio Windows] Recording stopped: could not write " + file.string() +
                                ": No space left on device"))
        << c.run.log();
    (void)c.run.ask(cmd("stop_system_audio_recording"));
    EXPECT_EQ(c.run.end(), 0) << c.run.log();
    expect_plays(c.kept_file(file));
}

TEST(Mp4WriteFailure, AStartOnAReadOnlyFolderFailsAtOnce) {
    struct Case {
        const char* name;
        json start;
        const char* answer_or_log;  // the start's error (screen) or the log line (the meeting video falls back)
    };
    for (const auto& k : {Case{"screen", cmd("start_screen_recording", {{"mode", "fullscreen"}}),
                               "encoder: I/O error: could not create "},
                          Case{"meeting video", cmd("start_system_audio_recording", {{"wantVideo", true}}),
                               "[SystemAudio Windows] video setup failed: encoder: I/O error: could not create "}}) {
        SCOPED_TRACE(k.name);
        Contained c(Folder::ReadOnly);
        auto started = c.run.ask(k.start);
        ASSERT_TRUE(started) << c.run.log();
        if (std::string(k.name) == "screen") {
            ASSERT_TRUE(started->contains("err")) << *started;
            const std::string text = (*started)["err"];
            EXPECT_EQ(text.rfind(k.answer_or_log, 0), 0u) << text;
            EXPECT_NE(text.find(": Read-only file system (os error 30)"), std::string::npos) << text;
            auto status = c.run.ask(cmd("get_screen_recording_status"));
            ASSERT_TRUE(status);
            EXPECT_EQ((*status)["ok"]["is_recording"], false);
        } else {
            EXPECT_TRUE(c.run.log_shows(k.answer_or_log)) << c.run.log();
            EXPECT_TRUE(c.run.log_shows("Read-only file system (os error 30) \u2014 falling back to audio-only"))
                << c.run.log();
            (void)c.run.ask(cmd("stop_system_audio_recording"));
        }
        EXPECT_EQ(c.run.end(), 0) << c.run.log();
    }
}

}  // namespace
