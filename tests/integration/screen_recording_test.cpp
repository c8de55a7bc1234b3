// Screen recordings through the scenario driver on the simulated desktop, written by the real encoder: the
// display, a window and a region for about five seconds each, checked with ffprobe (H.264 and AAC, size, frame
// count against the duration, the audio's rate and channels) and by decoding pictures to read the simulated
// frame counter back; a recording without a microphone; a stop while the encoder still drains; and the
// commands' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "sim/frame_pattern.hpp"
#include "support/driver_run.hpp"
#include "support/media_probe.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using Script = std::vector<json>;

json cmd(const std::string& name, json args = json::object()) { return {{"cmd", name}, {"args", std::move(args)}}; }

std::string world(const std::string& capture, bool microphone = true) {
    return R"({"monitors": [{"name": "\\\\.\\DISPLAY1", "x": 0, "y": 0, "width": 1280, "height": 720,
                             "scale": 1.0, "primary": true}],
               "windows": [{"title": "Notes - Editor", "process": "editor.exe", "pid": 41,
                            "rect": [200, 100, 840, 580]}],
               "microphone": {"present": )" +
           std::string(microphone ? "true" : "false") + R"(, "rate": 44100, "channels": 1, "format": "I16",
                              "source": {"tone_hz": 440, "amplitude": 0.4}},
               "capture": )" + capture + "}";
}

struct Recording {
    std::string path;
    json probe;
    json video;
    json audio;
};

Recording examine(const std::string& path) {
    Recording r{path, tw::testing::probe_media(path), nullptr, nullptr};
    r.video = tw::testing::media_stream(r.probe, "video");
    r.audio = tw::testing::media_stream(r.probe, "audio");
    return r;
}

// The counters of the decoded pictures, read from the part of the frame at (x0, y0).
std::vector<uint32_t> counters(const std::string& path, uint32_t w, uint32_t h, uint32_t x0 = 0, uint32_t y0 = 0) {
    std::vector<uint32_t> out;
    for (const auto& picture : tw::testing::decode_video(path, w, h)) {
        auto c = tw::platform::sim::read_counter(picture.data(), w, h, w * 4, x0, y0);
        EXPECT_TRUE(c.has_value()) << "picture " << out.size();
        if (c) out.push_back(*c);
    }
    return out;
}

// The frames the encoder refused because its queue was full: one log line each.
// The frames the encoder dropped, as its log lines count them ("... behind: N frames dropped (M so far)").
size_t dropped_frames(const std::string& log) {
    size_t n = 0;
    static const std::regex line(R"(the encoder is behind: (\d+) frames? dropped)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) n += std::stoul((*it)[1].str());
    return n;
}

void expect_rising(const std::vector<uint32_t>& c, size_t at_least) {
    EXPECT_GE(c.size(), at_least);
    for (size_t i = 1; i < c.size(); ++i) EXPECT_LT(c[i - 1], c[i]) << "picture " << i;
}

// One realtime recording of about 5 s: the file's streams, its frame count against its duration, and the frame
// counters of its pictures read at (x0, y0) of the captured frame, rising from picture to picture.
void record_five_seconds(const json& start_args, uint32_t width, uint32_t height, uint32_t x0 = 0,
                         uint32_t y0 = 0) {
    tw::testing::DriverRun run("tw-screen");
    run.with_data_home();
    const auto out = run.run(world(R"({"pacing": "realtime"})"),
                             Script{cmd("start_screen_recording", start_args), cmd("get_screen_recording_status"),
                              json{{"wait_frames", {{"count", 150}}}}, cmd("stop_screen_recording")});
    EXPECT_EQ(out.size(), 4u) << run.log();
    if (out.size() != 4 || !out[0].contains("ok") || !out[3].contains("ok")) {
        ADD_FAILURE() << (out.empty() ? json() : out[0]) << run.log();
        return;
    }
    const std::string path = out[0]["ok"];
    EXPECT_EQ(fs::path(path).parent_path(), run.data_dir());
    EXPECT_EQ(out[1]["ok"]["is_recording"], true);
    EXPECT_EQ(out[3]["ok"]["is_recording"], false);
    EXPECT_EQ(out[3]["ok"]["file_path"], path);
    EXPECT_GE(out[3]["ok"]["duration_seconds"].get<double>(), 4.0);

    Recording r = examine(path);
    EXPECT_EQ(r.video.value("codec_name", ""), "h264") << r.probe.dump();
    EXPECT_EQ(r.video.value("width", 0), static_cast<int>(width));
    EXPECT_EQ(r.video.value("height", 0), static_cast<int>(height));
    EXPECT_EQ(r.audio.value("codec_name", ""), "aac") << r.probe.dump();
    EXPECT_EQ(r.audio.value("sample_rate", ""), "44100");
    EXPECT_EQ(r.audio.value("channels", 0), 2);
    // About 30 frames a second of the video's own duration: short of the frames the encoder dropped (its log
    // lines and the status count them) and of those a heavily loaded machine's realtime capture skips.
    const double duration = std::stod(r.video.value("duration", "0"));
    const int frames = std::stoi(r.video.value("nb_read_frames", "0"));
    const auto dropped = static_cast<int>(dropped_frames(run.log()));
    EXPECT_EQ(out[3]["ok"]["frames_dropped"], dropped);
    EXPECT_GE(duration, 4.0);
    EXPECT_LE(frames, static_cast<int>(std::lround(duration * 30)) + 1) << duration;
    EXPECT_GE(frames + dropped, static_cast<int>(duration * 30 * 0.5)) << duration << " " << dropped;
    EXPECT_GE(frames, 30);
    const double audio_seconds = std::stod(r.audio.value("duration", "0"));
    EXPECT_GE(audio_seconds, 4.0);
    // The pictures are the captured frames in order, and the file's times are theirs: the first to the last
    // counter span the first to the last picture's time at 30 frames a second. (The stream's duration can be
    // longer on a loaded machine: the sound starts on the same clock, so a first picture that came late starts
    // the video after a gap.)
    const auto c = counters(path, width, height, x0, y0);
    EXPECT_EQ(static_cast<int>(c.size()), frames);
    expect_rising(c, 30);
    const auto times = tw::testing::video_frame_times(path);
    if (!c.empty() && times.size() >= 2) {
        const auto [first, last] = std::minmax_element(times.begin(), times.end());
        EXPECT_NEAR(static_cast<double>(c.back() - c.front()), (*last - *first) * 30, 2.0);
    }
}

TEST(ScreenRecording, RecordsTheDisplayForFiveSeconds) {
    record_five_seconds({{"mode", "fullscreen"}, {"showClicks", true}}, 1280, 720);
}

TEST(ScreenRecording, RecordsAWindowForFiveSeconds) {
    record_five_seconds({{"mode", "window"}, {"windowId", 65552}}, 640, 480);
}

TEST(ScreenRecording, RecordsARegionForFiveSecondsUpright) {
    // The region as an array, its top-left corner at (100, 50) of the display; the counters are read on the
    // frame's tile grid, so a region that came out upside down or shifted would not read.
    record_five_seconds({{"mode", "region"}, {"rect", {100, 50, 401, 301}}}, 400, 300, 100, 50);
}

TEST(ScreenRecording, WithoutAMicrophoneTheFileHasVideoOnly) {
    tw::testing::DriverRun run("tw-screen");
    run.with_data_home();
    const auto out = run.run(world(R"({"pacing": "manual"})", false),
                             Script{cmd("start_screen_recording", {{"mode", ""}}), json{{"capture_frames", {{"frames", 30}}}},
                              cmd("stop_screen_recording")});
    ASSERT_EQ(out.size(), 3u) << run.log();
    ASSERT_TRUE(out[2].contains("ok")) << out[2] << run.log();
    EXPECT_NE(run.log().find("[ScreenRecord Windows] no usable microphone \u2014 recording video only"),
              std::string::npos);
    const Recording r = examine(out[0]["ok"]);
    EXPECT_EQ(r.video.value("codec_name", ""), "h264");
    EXPECT_TRUE(r.audio.is_null()) << r.probe.dump();
    EXPECT_EQ(std::stoi(r.video.value("nb_read_frames", "0")), static_cast<int>(30 - dropped_frames(run.log())));
}

TEST(ScreenRecording, AStopWhileTheEncoderDrainsLosesNoAcceptedFrame) {
    tw::testing::DriverRun run("tw-screen");
    run.with_data_home();
    const auto out = run.run(
        R"({"monitors": [{"name": "D", "width": 1920, "height": 1080, "primary": true}],
            "microphone": {"present": false}, "capture": {"pacing": "manual"}})",
        Script{cmd("start_screen_recording", {{"mode", "fullscreen"}}), json{{"capture_frames", {{"frames", 90}}}},
         cmd("stop_screen_recording")});
    ASSERT_EQ(out.size(), 3u) << run.log();
    ASSERT_TRUE(out[2].contains("ok")) << out[2] << run.log();
    // Every frame the encoder did not drop (its log lines and the stop's answer count them) is in the file.
    const std::string log = run.log();
    const size_t dropped = dropped_frames(log);
    EXPECT_EQ(out[2]["ok"]["frames_dropped"], dropped);
    const Recording r = examine(out[0]["ok"]);
    EXPECT_EQ(std::stoi(r.video.value("nb_read_frames", "0")), static_cast<int>(90 - dropped)) << log;
    const auto c = counters(out[0]["ok"], 1920, 1080);
    EXPECT_EQ(c.size(), 90 - dropped);
    expect_rising(c, 1);
}

// A capture that does not end cleanly is logged by the stop, which still finishes the file: a capture thread that
// never gets a message queue (the stop's wait for it is bounded), and a region whose staging copy fails (the
// frame handler's error ends the capture).
TEST(ScreenRecording, AStopAfterAFailedCaptureStillFinishesTheFile) {
    struct Case {
        const char* capture;
        json start;
        const char* logged;
        bool frames;  // whether frames reached the file before the capture ended
    };
    const Case cases[] = {
        {R"({"pacing": "manual", "message_queue_delay_ms": null, "quit_wait_ms": 300})", {{"mode", "fullscreen"}},
         "[ScreenRecord Windows] capture stop failed: ", true},
        {R"({"pacing": "manual", "staging_fails": "map"})", {{"mode", "region"}, {"rect", {0, 0, 200, 200}}},
         "[ScreenRecord Windows] capture stop failed: ", false},
    };
    for (const auto& c : cases) {
        tw::testing::DriverRun run("tw-screen");
        run.with_data_home();
        const auto out = run.run(world(c.capture, false),
                                 Script{cmd("start_screen_recording", c.start),
                                        json{{"capture_frames", {{"frames", 2}}}}, cmd("stop_screen_recording")});
        ASSERT_EQ(out.size(), 3u) << run.log();
        ASSERT_TRUE(out[0].contains("ok")) << out[0] << run.log();
        EXPECT_TRUE(out[2].contains("ok")) << out[2] << run.log();
        EXPECT_NE(run.log().find(c.logged), std::string::npos) << run.log();
        EXPECT_TRUE(fs::exists(out[0]["ok"].get<std::string>()));
        if (c.frames) {
            EXPECT_EQ(examine(out[0]["ok"]).video.value("codec_name", ""), "h264") << run.log();
        }
    }
}

TEST(ScreenRecording, RefusalsThroughTheCommandSurface) {
    tw::testing::DriverRun run("tw-screen");
    run.with_data_home();
    const auto out = run.run(
        world(R"({"pacing": "manual"})"),
        Script{cmd("stop_screen_recording"),
         cmd("start_screen_recording", {{"mode", "region"}, {"rect", {1270, 710, 100, 100}}}),
         cmd("start_screen_recording", {{"mode", "window"}, {"windowId", 0}}),
         cmd("start_screen_recording", {{"mode", "region"}, {"rect", {1, 2, 3}}}),
         cmd("start_screen_recording", {{"mode", "region"}, {"rect", {{"x", 10.5}, {"y", 0}, {"width", 9}, {"height", 9}}}}),
         cmd("start_screen_recording", {{"mode", "fullscreen"}}), cmd("start_screen_recording", {{"mode", "fullscreen"}}),
         json{{"capture_frames", {{"frames", 3}}}}, cmd("get_screen_recording_status"), cmd("stop_screen_recording"),
         cmd("stop_screen_recording"), cmd("list_displays"), cmd("list_recordable_windows")});
    ASSERT_EQ(out.size(), 13u) << run.log();
    EXPECT_EQ(out[0], (json{{"err", "Not recording"}}));
    EXPECT_EQ(out[1], (json{{"err", "That region is too small to record"}}));
    EXPECT_EQ(out[2], (json{{"err", "That window is no longer available \u2014 pick it again from the list"}}));
    EXPECT_EQ(out[3]["err"], "invalid args `rect` for command `start_screen_recording`: invalid length 3, expected struct RegionRect with 4 elements");
    EXPECT_NE(out[4]["err"].get<std::string>().find("invalid args `rect`"), std::string::npos) << out[4];
    ASSERT_TRUE(out[5].contains("ok")) << out[5] << run.log();
    EXPECT_EQ(out[6], (json{{"err", "Already recording"}}));
    EXPECT_EQ(out[8]["ok"]["is_recording"], true);
    EXPECT_EQ(out[8]["ok"]["file_path"], out[5]["ok"]);
    EXPECT_TRUE(out[9].contains("ok")) << out[9];
    EXPECT_EQ(out[10], (json{{"err", "Not recording"}}));
    EXPECT_EQ(out[11]["ok"], json::parse(R"([{"index":0,"name":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1280,
        "height":720,"scaleFactor":1.0,"isPrimary":true}])"));
    EXPECT_EQ(out[12]["ok"], json::parse(R"([{"windowId":65552,"ownerName":"editor.exe","title":"Notes - Editor",
        "width":640,"height":480}])"));
    // No partial file of the refused starts is left behind.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(run.data_dir())) files += e.path().extension() == ".mp4";
    EXPECT_EQ(files, 1u);
}

}  // namespace
