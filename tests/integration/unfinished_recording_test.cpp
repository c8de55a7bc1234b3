// Recordings cut short. The scenario driver is killed (SIGKILL, as a crash or a power cut ends it) during a
// screen recording, a meeting video and a system-audio recording: the file left plays and holds all but the
// last second, and the next start repairs it in place (an ordinary MP4, a WAV whose sizes are those of its
// samples) with one log line. A program that ends while a capture runs exits. And the MP4 writers when the
// data folder cannot take the file: a full disk (a tmpfs of a few KiB) and a read-only folder (the tmpfs
// remounted read-only), each in a mount namespace of the driver's own. A screen recording that fills the disk
// stops by itself with the write-failure text in its status and in its stop's answer, and the file keeps what
// was written; a start on a read-only folder fails at once with a clear text. The meeting video says the same
// in its log and keeps its file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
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

json cmd(const std::string& name, json args = json::object()) {
    return {{"cmd", name}, {"args", std::move(args)}};
}

// A desktop with a meeting window, something playing and a microphone, captured in real time.
const std::string kWorld = R"({
  "monitors": [{"name": "\\\\.\\DISPLAY1", "width": 1280, "height": 720, "primary": true}],
  "windows": [{"title": "Zoom Meeting", "class": "ZPContentViewWndClass", "process": "Zoom.exe", "pid": 30,
               "rect": [100, 100, 740, 580]}],
  "loopback": {"source": {"tone_hz": 440, "amplitude": 0.3}},
  "microphone": {"format": "I16", "rate": 48000, "channels": 1, "source": {"tone_hz": 300, "amplitude": 0.2}}})";

uint32_t le32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The WAV file's header: its sizes and its rate, and the file's own size.
struct WavSizes {
    uint32_t riff = 0, data = 0, rate = 0, channels = 0;
    uint64_t file = 0;
    double seconds() const { return rate && channels ? double(data) / (2.0 * channels * rate) : 0.0; }
};

WavSizes wav_sizes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char h[44] = {};
    in.read(h, sizeof h);
    WavSizes s{le32(h + 4), le32(h + 40), le32(h + 24), static_cast<uint32_t>(uint8_t(h[22])), 0};
    std::error_code ec;
    s.file = fs::file_size(p, ec);
    return s;
}

bool fragmented(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    auto layout = tw::platform::read_mp4_layout(fd);
    ::close(fd);
    return layout && layout->fragmented;
}

// The video's last frame time and its frame count, as ffprobe reads the file.
struct Video {
    double last = -1;
    size_t frames = 0;
};

Video video_of(const fs::path& p) {
    const auto times = tw::testing::video_frame_times(p);
    Video v;
    v.frames = times.size();
    for (double t : times) v.last = std::max(v.last, t);
    return v;
}

// The video of the file's whole fragments alone, read from a copy of them (a fragment may be half written).
Video whole_fragments_video(const fs::path& p, const fs::path& scratch) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    auto layout = tw::platform::read_mp4_layout(fd);
    ::close(fd);
    if (!layout) return {};
    const fs::path copy = scratch / "whole.mp4";
    {
        std::ifstream in(p, std::ios::binary);
        std::string bytes(layout->whole_bytes, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(copy, std::ios::binary) << bytes;
    }
    return video_of(copy);
}

struct Case {
    const char* name;
    json start;             // the command that starts the recording
    const char* status;     // the status command
    const char* extension;  // of the file the recording writes
    const char* tag;        // of the repair's log line
};

TEST(UnfinishedRecording, AKilledRecordingPlaysAndIsRepairedAtTheNextStart) {
    const std::vector<Case> cases = {
        {"a screen recording", cmd("start_screen_recording", {{"mode", "fullscreen"}}),
         "get_screen_recording_status", ".mp4", "[ScreenRecord Windows]"},
        {"a meeting video", cmd("start_system_audio_recording", {{"wantVideo", true}}),
         "get_system_audio_status", ".mp4", "[SystemAudio Windows]"},
        {"a system-audio recording", cmd("start_system_audio_recording"), "get_system_audio_status", ".wav",
         "[SystemAudio Windows]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::testing::ScratchDir dir("tw-unfinished");
        const std::vector<std::string> env = {"XDG_DATA_HOME=" + (dir.path / "data").string()};
        fs::path file;
        double recorded = 0;  // seconds recorded for sure when the program was killed
        {
            DriverProcess run(dir.path, kWorld, env);
            auto started = run.ask(c.start);
            ASSERT_TRUE(started && started->contains("ok")) << (started ? started->dump() : "") << run.log();
            file = fs::path(started->at("ok").get<std::string>()).replace_extension(c.extension);
            if (std::string(c.extension) == ".mp4") {
                auto waited = run.ask({{"wait_frames", {{"count", 150}}}});
                ASSERT_TRUE(waited && waited->contains("ok")) << run.log();
                recorded = 150.0 / 30;
                // The fragments reach the disk while the recording runs: the whole ones cover all but the
                // last second of what was delivered. (How long that takes on a loaded machine is the
                // benchmark's to measure: bench/recording_loss_bench.cpp.)
                ASSERT_TRUE(tw::testing::eventually([&] {
                    return whole_fragments_video(file, dir.path).last >= recorded - 1.0;
                })) << run.log();
            } else {
                // The status's duration runs on the clock from the start; the samples may only lag behind it.
                ASSERT_TRUE(tw::testing::eventually([&] {
                    auto status = run.ask(cmd(c.status));
                    recorded =
                        status ? status->value("ok", json::object()).value("duration_seconds", 0.0) : 0.0;
                    return recorded >= 5.0;
                })) << run.log();
            }
            run.kill();
        }

        // What was left plays, short of at most the last second.
        ASSERT_TRUE(fs::exists(file)) << file;
        Video before;
        // A fragmented MP4 always needs its remux; a WAV only when the kill came between a write of samples
        // and the next update of its sizes (right after an update its header already counts every sample).
        bool unfinished = true;
        if (std::string(c.extension) == ".mp4") {
            EXPECT_TRUE(fragmented(file));
            before = video_of(file);
            EXPECT_GE(before.last, recorded - 1.0) << before.frames << " frames";
            EXPECT_TRUE(tw::testing::media_stream(tw::testing::probe_media(file), "audio").is_object());
        } else {
            const WavSizes left = wav_sizes(file);
            EXPECT_GE(left.seconds(), recorded - 1.0);
            EXPECT_LE(uint64_t{left.data} + 44, left.file);
            unfinished = uint64_t{left.data} + 44 < left.file;
        }

        // The next start repairs it in place, with its recorder's tag.
        DriverProcess next(dir.path, kWorld, env, "next.log");
        if (unfinished) {
            EXPECT_TRUE(
                next.log_shows(std::string(c.tag) + " repaired the unfinished recording " + file.string()))
                << next.log();
        }
        EXPECT_EQ(next.end(), 0);
        if (std::string(c.extension) == ".mp4") {
            EXPECT_FALSE(fragmented(file));
            // Only a fragment that was torn by the kill is gone.
            const Video after = video_of(file);
            EXPECT_LE(after.frames, before.frames);
            EXPECT_GE(after.last, recorded - 1.0);
            EXPECT_FALSE(fs::exists(tw::platform::remux_temp_path(file)));
        } else {
            const WavSizes repaired = wav_sizes(file);
            EXPECT_EQ(uint64_t{repaired.data} + 44, repaired.file);
            EXPECT_EQ(uint64_t{repaired.riff} + 8, repaired.file);
            EXPECT_GE(repaired.seconds(), recorded - 1.0);
        }
        // Nothing else of the data folder was changed into another form: a second start has nothing to
        // repair.
        DriverProcess third(dir.path, kWorld, env, "third.log");
        EXPECT_EQ(third.end(), 0);
        EXPECT_EQ(third.log().find("repaired"), std::string::npos) << third.log();
    }
}

TEST(UnfinishedRecording, TheProgramExitsWhileACaptureRuns) {
    for (const json& start : {cmd("start_screen_recording", {{"mode", "fullscreen"}}),
                              cmd("start_system_audio_recording", {{"wantVideo", true}})}) {
        SCOPED_TRACE(start.dump());
        tw::testing::ScratchDir dir("tw-exit");
        DriverProcess run(dir.path, kWorld, {"XDG_DATA_HOME=" + (dir.path / "data").string()});
        auto started = run.ask(start);
        ASSERT_TRUE(started && started->contains("ok")) << run.log();
        auto waited = run.ask({{"wait_frames", {{"count", 30}}}});
        ASSERT_TRUE(waited && waited->contains("ok")) << run.log();
        // The input ends with the capture still running: the program ends, and exits.
        EXPECT_EQ(run.end(), 0) << run.log();
    }
}

enum class Folder { Full, ReadOnly };

// The driver in a mount namespace of its own whose data folder is a tmpfs of `kib` KiB, read-only when asked;
// what the folder holds is copied to `kept` when the driver has ended. As root a mount namespace alone;
// otherwise in a user namespace too.
struct Contained {
    tw::testing::ScratchDir dir{"tw-mp4-failure"};
    fs::path data = dir.path / "data";
    fs::path kept = dir.path / "kept";
    DriverProcess run;

    explicit Contained(Folder folder, int kib = 96, const std::string& world = kWorld)
        : run(dir.path, world,
              {"XDG_DATA_HOME=" + data.string(), "TW_DATA=" + data.string(), "TW_KEPT=" + kept.string(),
               "TW_SIZE=" + std::to_string(kib) + "k",
               std::string("TW_RO=") + (folder == Folder::ReadOnly ? "1" : "0")},
              "driver.log", launcher()) {}

    static std::vector<std::string> launcher() {
        std::vector<std::string> l = {"unshare"};
        if (::geteuid() != 0) l.push_back("-r");
        l.insert(
            l.end(),
            {"-m", "sh", "-c",
             "mkdir -p \"$TW_DATA\" \"$TW_KEPT\" && mount -t tmpfs -o size=$TW_SIZE tmpfs \"$TW_DATA\" && "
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
    })) << status
        << c.run.log();
    const std::string text = status["error"];
    EXPECT_EQ(
        text.rfind("Recording stopped: could not write " + file.string() + ": No space left on device", 0),
        0u)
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

// kWorld with a microphone that delivers only what a test feeds: its side file stays empty.
std::string with_silent_microphone() {
    json world = json::parse(kWorld);
    world["microphone"]["pacing"] = "manual";
    return world.dump();
}

TEST(Mp4WriteFailure, AMeetingVideoThatFillsTheDiskSaysSoAndKeepsItsFile) {
    struct Case {
        const char* name;
        std::string world;
        bool video_fills;  // the MP4 is the file that cannot be written (else either file may be)
        int kib;           // the folder's room: a few seconds of the file(s) that fill it
    };
    for (const Case& k :
         {Case{"a silent microphone: the video fills the folder", with_silent_microphone(), true, 512},
          // The WAV grows from the start; the video's first fragment waits for the encoder's frame delay,
          // which a busy machine stretches to seconds.
          Case{"a microphone that records: its WAV fills the folder too", kWorld, false, 2048}}) {
        SCOPED_TRACE(k.name);
        Contained c(Folder::Full, k.kib, k.world);
        auto started = c.run.ask(cmd("start_system_audio_recording", {{"wantVideo", true}}));
        ASSERT_TRUE(started && started->contains("ok")) << c.run.log();
        const fs::path file = fs::path(started->at("ok").get<std::string>()).replace_extension(".mp4");
        // The recording ends by itself: the status says why, and the stop refuses with the same text, so the
        // page keeps the file.
        json status;
        ASSERT_TRUE(tw::testing::eventually([&] {
            auto s = c.run.ask(cmd("get_system_audio_status"));
            status = s ? s->value("ok", json()) : json();
            return status.is_object() && status["error"].is_string();
        })) << status
            << c.run.log();
        const std::string text = status["error"];
        EXPECT_EQ(text.rfind(k.video_fills ? "Recording stopped: could not write " + file.string() +
                                                 ": No space left on device"
                                           : std::string("Recording stopped: could not write "),
                             0),
                  0u)
            << text;
        if (k.video_fills) {
            EXPECT_TRUE(c.run.log_shows("[SystemAudio Windows] " + text)) << c.run.log();
        }
        EXPECT_EQ(status["is_recording"], false);
        auto stopped = c.run.ask(cmd("stop_system_audio_recording"));
        ASSERT_TRUE(stopped);
        EXPECT_EQ(*stopped, json({{"err", text}}));
        EXPECT_EQ(c.run.end(), 0) << c.run.log();
        expect_plays(c.kept_file(file));
    }
}

TEST(Mp4WriteFailure, AStartOnAReadOnlyFolderFailsAtOnce) {
    struct Case {
        const char* name;
        json start;
        const char* answer;  // how the start's error begins
        const char* log;     // a line the log shows, or none (the meeting video falls back to audio alone,
                             // whose WAV cannot be made either)
        const char* status;
    };
    for (const auto& k :
         {Case{"screen", cmd("start_screen_recording", {{"mode", "fullscreen"}}),
               "encoder: I/O error: could not create ", nullptr, "get_screen_recording_status"},
          Case{"meeting video", cmd("start_system_audio_recording", {{"wantVideo", true}}),
               "Could not start the recording: could not write ",
               "[SystemAudio Windows] video setup failed: encoder: I/O error: could not create ",
               "get_system_audio_status"}}) {
        SCOPED_TRACE(k.name);
        Contained c(Folder::ReadOnly);
        auto started = c.run.ask(k.start);
        ASSERT_TRUE(started) << c.run.log();
        ASSERT_TRUE(started->contains("err")) << *started;
        const std::string text = (*started)["err"];
        EXPECT_EQ(text.rfind(k.answer, 0), 0u) << text;
        EXPECT_NE(text.find(": Read-only file system (os error 30)"), std::string::npos) << text;
        if (k.log) {
            EXPECT_TRUE(c.run.log_shows(k.log)) << c.run.log();
            EXPECT_TRUE(
                c.run.log_shows("Read-only file system (os error 30) \u2014 falling back to audio-only"))
                << c.run.log();
        }
        auto status = c.run.ask(cmd(k.status));
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["ok"]["is_recording"], false);
        EXPECT_EQ(c.run.end(), 0) << c.run.log();
    }
}

}  // namespace
