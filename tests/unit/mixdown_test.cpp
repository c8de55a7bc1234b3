// The mix-down of the side microphone into the main WAV file: the arithmetic as a table of small files
// (interpolation, truncation, clipping, the held last value, channel handling, empty files), and the
// failures that must leave the main file as it was.
#include "recording/mixdown.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixtures.hpp"

namespace tw::recording {
namespace {

using testing::file_bytes;
using testing::files_in;
using testing::read_wav_file;
using testing::ScratchDir;
using testing::write_wav;

struct MixCase {
    const char* name;
    uint16_t main_channels;
    uint32_t main_rate;
    std::vector<int16_t> main;
    uint16_t mic_channels;
    uint32_t mic_rate;
    std::vector<int16_t> mic;
    std::vector<int16_t> expected;
};

TEST(Mixdown, AddsTheMicrophoneByTheRules) {
    const std::vector<MixCase> cases = {
        {"equal rates: main frame i gets microphone frame i",
         2,
         48000,
         {100, 200, 300, 400, 500, 600},
         1,
         48000,
         {1, 2, 3},
         {101, 201, 302, 402, 503, 603}},
        {"24 kHz into 48 kHz: frames, midpoints, then the last value held",
         2,
         48000,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         24000,
         {0, 10, 20},
         {0, 0, 5, 5, 10, 10, 15, 15, 20, 20, 20, 20}},
        {"midpoints truncated toward zero", 1, 48000, {0, 0, 0, 0}, 1, 24000, {3, 0, -3}, {3, 1, 0, -1}},
        {"stereo microphone: the mean, truncated toward zero",
         2,
         48000,
         {10, 10, 10, 10, 10, 10},
         2,
         48000,
         {1, 2, -1, 0, -3, -2},
         {11, 11, 10, 10, 8, 8}},
        {"sums clipped to the 16-bit range",
         2,
         48000,
         {32000, -32000, -32000, 32000},
         1,
         48000,
         {1000, -1000},
         {32767, -31000, -32768, 31000}},
        {"a shorter microphone holds its last value",
         1,
         48000,
         {0, 0, 0, 0, 0},
         1,
         48000,
         {5, 7},
         {5, 7, 7, 7, 7}},
        {"a one-frame microphone is added to every frame",
         2,
         44100,
         {1, 2, 3, 4, 5, 6},
         1,
         16000,
         {9},
         {10, 11, 12, 13, 14, 15}},
        {"a longer microphone is cut at the main file's end",
         1,
         48000,
         {0, 0},
         1,
         48000,
         {1, 2, 3, 4, 5},
         {1, 2}},
        {"a stereo main file with an odd sample count loses the unpaired sample",
         2,
         48000,
         {1, 1, 2, 2, 3},
         1,
         48000,
         {10, 20, 30},
         {11, 11, 22, 22}},
        {"an empty main file gives an empty mix", 2, 48000, {}, 1, 48000, {1, 2}, {}},
        {"a 3-channel microphone frame counts partly read samples as 0",
         1,
         48000,
         {0, 0},
         3,
         48000,
         {3, 3, 3, 6},
         {3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir{"tw-sysaudio"};
        const auto main = dir.path / "system_audio_20250314_093005.wav";
        const auto mic = dir.path / "system_audio_20250314_093005.mic.wav";
        write_wav(main, c.main_channels, c.main_rate, c.main);
        write_wav(mic, c.mic_channels, c.mic_rate, c.mic);
        auto mixed = mix_mic_into_loopback(main, mic);
        ASSERT_TRUE(mixed) << mixed.error();
        auto out = read_wav_file(main);
        EXPECT_EQ(out.spec, (WavSpec{c.main_channels, c.main_rate, 16, false}));
        EXPECT_EQ(out.samples, c.expected);
        // The mix took the main file's place and the side file is gone.
        EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"system_audio_20250314_093005.wav"});
    }
}

TEST(Mixdown, AMicrophoneThatStartedEarlierOrLaterIsMovedToWhenItWasHeard) {
    struct LeadCase {
        const char* name;
        double lead_seconds;
        std::vector<int16_t> expected;
    };
    // 1 kHz files, so that one frame is 1 ms.
    const std::vector<LeadCase> cases = {
        {"no lead: frame for frame", 0.0, {1, 2, 3, 4, 5, 5}},
        {"started 2 ms earlier: its first two frames are before the main file", 0.002, {3, 4, 5, 5, 5, 5}},
        {"started 2 ms later: silence until it began", -0.002, {0, 0, 1, 2, 3, 4}},
        {"half a frame earlier: between its first two frames", 0.0005, {1, 2, 3, 4, 5, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir{"tw-sysaudio"};
        write_wav(dir.path / "a.wav", 1, 1000, {0, 0, 0, 0, 0, 0});
        write_wav(dir.path / "a.mic.wav", 1, 1000, {1, 2, 3, 4, 5});
        ASSERT_TRUE(mix_mic_into_loopback(dir.path / "a.wav", dir.path / "a.mic.wav", c.lead_seconds));
        EXPECT_EQ(read_wav_file(dir.path / "a.wav").samples, c.expected);
        EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"a.wav"});
    }
}

TEST(Mixdown, AMicrophoneWithoutSamplesLeavesTheMainFileAlone) {
    ScratchDir dir{"tw-sysaudio"};
    write_wav(dir.path / "a.wav", 2, 48000, {1, 2, 3, 4});
    write_wav(dir.path / "a.mic.wav", 1, 48000, {});
    const std::string before = file_bytes(dir.path / "a.wav");
    ASSERT_TRUE(mix_mic_into_loopback(dir.path / "a.wav", dir.path / "a.mic.wav"));
    EXPECT_EQ(file_bytes(dir.path / "a.wav"), before);
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"a.wav"});
}

TEST(Mixdown, AMicrophoneThatCannotBeReadAddsNothing) {
    ScratchDir dir{"tw-sysaudio"};
    write_wav(dir.path / "a.wav", 2, 48000, {1, 2, 3, 4});
    testing::write_float_wav(dir.path / "a.mic.wav", 1, 48000, {0.5f, 0.5f});
    ASSERT_TRUE(mix_mic_into_loopback(dir.path / "a.wav", dir.path / "a.mic.wav"));
    EXPECT_EQ(read_wav_file(dir.path / "a.wav").samples, (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"a.wav"});
}

TEST(Mixdown, AReadErrorInsideTheMainFileFailsAndKeepsIt) {
    ScratchDir dir{"tw-sysaudio"};
    write_wav(dir.path / "a.wav", 2, 48000, {1, 2, 3, 4, 5, 6, 7, 8});
    write_wav(dir.path / "a.mic.wav", 1, 48000, {100, 100, 100, 100});
    // The data chunk promises four frames; the file holds two and a half.
    std::filesystem::resize_file(dir.path / "a.wav", std::filesystem::file_size(dir.path / "a.wav") - 6);
    const std::string before = file_bytes(dir.path / "a.wav");
    auto mixed = mix_mic_into_loopback(dir.path / "a.wav", dir.path / "a.mic.wav");
    ASSERT_FALSE(mixed);
    EXPECT_TRUE(mixed.error().starts_with("read loopback wav: ")) << mixed.error();
    EXPECT_EQ(file_bytes(dir.path / "a.wav"), before);
    EXPECT_EQ(files_in(dir.path), (std::vector<std::string>{"a.mic.wav", "a.wav"}));
}

TEST(Mixdown, OpeningFailuresNameTheirFile) {
    ScratchDir dir{"tw-sysaudio"};
    write_wav(dir.path / "a.mic.wav", 1, 48000, {1});
    auto no_main = mix_mic_into_loopback(dir.path / "a.wav", dir.path / "a.mic.wav");
    ASSERT_FALSE(no_main);
    EXPECT_TRUE(no_main.error().starts_with("open loopback wav: ")) << no_main.error();
    auto no_mic = mix_mic_into_loopback(dir.path / "a.wav", dir.path / "b.mic.wav");
    ASSERT_FALSE(no_mic);
    EXPECT_TRUE(no_mic.error().starts_with("open mic wav: ")) << no_mic.error();
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"a.mic.wav"});
}

TEST(Mixdown, ATemporaryFileThatCannotBeMadeFailsTheStep) {
    ScratchDir dir{"tw-sysaudio"};
    write_wav(dir.path / "a.wav", 1, 48000, {5, 6});
    write_wav(dir.path / "a.mic.wav", 1, 48000, {1});
    std::filesystem::create_directories(dir.path / "a.mixed.wav" / "occupied");
    auto mixed = mix_mic_into_loopback(dir.path / "a.wav", dir.path / "a.mic.wav");
    ASSERT_FALSE(mixed);
    EXPECT_TRUE(mixed.error().starts_with("create mixed wav: ")) << mixed.error();
    EXPECT_EQ(read_wav_file(dir.path / "a.wav").samples, (std::vector<int16_t>{5, 6}));
}

TEST(Mixdown, ExtensionsReplaceWhatFollowsTheLastDot) {
    EXPECT_EQ(with_extension("/d/system_audio_20250314_093005.wav", "mic.wav"),
              "/d/system_audio_20250314_093005.mic.wav");
    EXPECT_EQ(with_extension("/d/x.y.wav", "mixed.wav"), "/d/x.y.mixed.wav");
    EXPECT_EQ(with_extension("/d.e/name", "mp4"), "/d.e/name.mp4");
}

}  // namespace
}  // namespace tw::recording
