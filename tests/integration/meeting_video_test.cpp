// A meeting recorded with video through the scenario driver: the simulated meeting window (or the display when
// the window cannot be used) in an MP4 whose sound is what the computer played with the microphone mixed in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "support/driver_run.hpp"
#include "support/media_probe.hpp"
#include "support/tone.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tw::testing::amplitude_near;
using tw::testing::write_tone;

// The left channel of the MP4's audio, decoded to 48 kHz floats.
std::vector<float> decoded_left(const fs::path& mp4) {
    auto raw = tw::testing::command_output("ffmpeg -v error -i " + tw::testing::shell_quoted(mp4.string()) +
                                           " -f s16le -ac 2 -ar 48000 - 2>/dev/null");
    std::vector<float> left;
    for (size_t at = 0; at + 4 <= raw.size(); at += 4) {
        int16_t v;
        std::memcpy(&v, raw.data() + at, 2);
        left.push_back(static_cast<float>(v) / 32768.0f);
    }
    return left;
}

uint32_t marker_of(const std::vector<std::byte>& picture, uint32_t width) {
    // The middle of the bottom half of the first 128 x 64 tile.
    uint32_t v;
    std::memcpy(&v, picture.data() + (size_t{48} * width + 64) * 4, 4);
    return v;
}

bool near_colour(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) return false;
    return true;
}

struct Case {
    const char* name;
    const char* window_extra;  // fields added to the meeting window
    uint32_t width, height;    // of the video
    uint32_t colour;           // at the first tile
    const char* log_line;
};

TEST(MeetingVideo, AMeetingWithVideoIsAnMp4OfTheWindowWithBothSounds) {
    const std::vector<Case> cases = {
        {"the meeting window", "", 640, 480, 0xFFCC8800, "[SystemAudio Windows] capturing meeting window 641x481"},
        {"a window without a readable size: the display", R"(, "rect_fails": 5)", 1280, 720, 0xFF336699,
         "[SystemAudio Windows] meeting window has no usable size \u2014 using full screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::testing::DriverRun run("tw-meeting-video");
        run.with_data_home();
        // Played in a loop: on a loaded machine the 90 frames the driver waits for can take longer than any
        // length chosen here, and a source that ran out would look like a sound missing from the file.
        write_tone(run.dir() / "played.wav", 2, 48000, 440, 0.3, 2.0);
        write_tone(run.dir() / "voice.wav", 1, 48000, 300, 0.2, 2.0);
        const std::string world = std::string(R"({
          "monitors": [{"name": "\\\\.\\DISPLAY1", "width": 1280, "height": 720, "primary": true, "color": "#336699"}],
          "windows": [{"title": "Zoom Meeting", "class": "ZPContentViewWndClass", "process": "Zoom.exe", "pid": 30,
                       "rect": [100, 100, 741, 581], "color": "#CC8800")") + c.window_extra + R"(}],
          "loopback": {"source": {"wav": "played.wav", "loop": true}},
          "microphone": {"format": "I16", "rate": 48000, "channels": 1, "source": {"wav": "voice.wav", "loop": true}}})";
        auto out = run.run(world, R"({"cmd":"start_system_audio_recording","args":{"wantVideo":true}}
{"wait_frames":{"count":90}}
{"cmd":"get_system_audio_status"}
{"cmd":"stop_system_audio_recording"}
)");
        ASSERT_EQ(out.size(), 4u) << json(out).dump() << run.log();
        EXPECT_EQ(out[1], json::parse(R"({"ok":null})")) << "three seconds of frames captured";
        const fs::path wav = out[0]["ok"].get<std::string>();
        const fs::path mp4 = fs::path(wav).replace_extension("mp4");
        EXPECT_EQ(out[2]["ok"]["media_type"], "video") << out[2] << run.log();
        EXPECT_EQ(out[2]["ok"]["file_path"], mp4.string());
        EXPECT_EQ(out[3]["ok"]["media_type"], "video");
        EXPECT_EQ(out[3]["ok"]["file_path"], mp4.string());
        EXPECT_NE(run.log().find(c.log_line), std::string::npos) << run.log();
        EXPECT_NE(run.log().find("[SystemAudio Windows] video capture started"), std::string::npos);
        // Only the MP4 is left: no main WAV was written, the side microphone file went.
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(run.data_dir())) files.push_back(e.path().filename().string());
        EXPECT_EQ(files, std::vector<std::string>{mp4.filename().string()});

        auto probe = tw::testing::probe_media(mp4);
        auto v = tw::testing::media_stream(probe, "video");
        ASSERT_TRUE(v.is_object()) << probe;
        EXPECT_EQ(v["width"], c.width);
        EXPECT_EQ(v["height"], c.height);
        auto pictures = tw::testing::decode_video(mp4, c.width, c.height);
        ASSERT_FALSE(pictures.empty());
        EXPECT_TRUE(near_colour(marker_of(pictures[pictures.size() / 2], c.width), c.colour))
            << std::hex << marker_of(pictures[pictures.size() / 2], c.width);

        // The sound: the played 440 Hz at 0.3 and the microphone's 300 Hz at 0.2, within AAC's error. The track
        // starts with the first picture, before the output device was opened, so half a second ending 0.6 s
        // before the stop (when both sources had long been there) is looked at.
        auto left = decoded_left(mp4);
        ASSERT_GT(left.size(), 48000u);
        std::vector<float> middle(left.end() - 28800 - 24000, left.end() - 28800);
        // On a failure, the two sounds in every quarter second of the file tell where one was missing.
        std::string quarters;
        for (size_t at = 0; at + 12000 <= left.size(); at += 12000) {
            const std::vector<float> q(left.begin() + static_cast<std::ptrdiff_t>(at),
                                       left.begin() + static_cast<std::ptrdiff_t>(at + 12000));
            quarters += " " + std::to_string(amplitude_near(q, 440, 48000)).substr(0, 4) + "/" +
                        std::to_string(amplitude_near(q, 300, 48000)).substr(0, 4);
        }
        // Near each tone: the track's reader of a device may be taking up a small offset, 0.5 % fast or slow.
        EXPECT_NEAR(amplitude_near(middle, 440, 48000), 0.3, 0.03) << quarters << "\n" << run.log();
        EXPECT_NEAR(amplitude_near(middle, 300, 48000), 0.2, 0.03) << quarters;
    }
}

}  // namespace
