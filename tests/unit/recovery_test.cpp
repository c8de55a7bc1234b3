// The repair at start of what a process that died left in the data folder, on small WAV files: a
// system-audio recording's side microphone mixed into its main file (or made the recording), a meeting
// video's side file removed, a mix-down under way done again, links of any kind left as they are, and the
// list of what was finished, as the interface shows it.
#include "recording/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_fixtures.hpp"
#include "support/stderr_capture.hpp"

namespace tw::recording {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::files_in;
using testing::read_wav_file;
using testing::ScratchDir;
using testing::write_wav;

// No MP4 is repaired here: the WAV files are the point.
struct NoEncoders : platform::EncoderFactory {
    Result<std::unique_ptr<platform::MediaEncoder>> create(const platform::VideoSettings&,
                                                           const platform::AudioSettings&, platform::ContainerFormat,
                                                           const fs::path&) override {
        return err("no encoder");
    }
};

// Every file of the folder is older than this: none belongs to a recording this process makes.
fs::file_time_type later() {
    return fs::file_time_type::clock::now() + std::chrono::hours(1);
}

// A WAV file as a process leaves it that dies between two checkpoints: its header counts the first `counted`
// samples, the file holds them all.
void write_unfinished_wav(const fs::path& path, uint16_t channels, uint32_t rate, const std::vector<int16_t>& all,
                          size_t counted) {
    write_wav(path, channels, rate, std::vector<int16_t>(all.begin(), all.begin() + static_cast<long>(counted)));
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (size_t i = counted; i < all.size(); ++i) {
        const auto v = static_cast<uint16_t>(all[i]);
        out.put(static_cast<char>(v & 0xFF));
        out.put(static_cast<char>(v >> 8));
    }
}

std::vector<RecoveredRecording> repair(const fs::path& folder) {
    NoEncoders encoders;
    return repair_unfinished_recordings(folder, encoders, later());
}

TEST(Recovery, ASideMicrophoneIsMixedIntoItsRecordingAndRemoved) {
    ScratchDir dir{"tw-recovery"};
    const fs::path main = dir.path / "system_audio_20250314_093005.wav";
    const fs::path mic = dir.path / "system_audio_20250314_093005.mic.wav";
    write_unfinished_wav(main, 2, 1000, {10, 10, 20, 20, 30, 30, 40, 40}, 4);
    write_unfinished_wav(mic, 1, 1000, {1, 2, 3, 4}, 2);
    testing::StderrCapture log;
    const auto found = repair(dir.path);
    EXPECT_EQ(read_wav_file(main).samples, (std::vector<int16_t>{11, 11, 22, 22, 33, 33, 44, 44}));
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"system_audio_20250314_093005.wav"});
    EXPECT_NE(log.text().find("[SystemAudio Windows] finished the unfinished recording " + main.string() +
                              " with its microphone"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(found, (std::vector<RecoveredRecording>{{main.string(), "system-audio", "audio", 0.004}}));
}

TEST(Recovery, ASideMicrophoneWithoutSystemAudioBecomesTheRecording) {
    ScratchDir dir{"tw-recovery"};
    const fs::path main = dir.path / "system_audio_20250314_093005.wav";
    write_unfinished_wav(dir.path / "system_audio_20250314_093005.mic.wav", 1, 1000, {1, 2, 3, 4}, 0);
    const auto found = repair(dir.path);
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"system_audio_20250314_093005.wav"});
    EXPECT_EQ(read_wav_file(main).samples, (std::vector<int16_t>{1, 2, 3, 4}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file_path, main.string());
    EXPECT_EQ(found[0].kind, "system-audio");
}

TEST(Recovery, AMixDownUnderWayIsDoneAgainFromItsInputs) {
    ScratchDir dir{"tw-recovery"};
    const fs::path main = dir.path / "system_audio_20250314_093005.wav";
    write_wav(main, 1, 1000, {10, 20});
    write_wav(dir.path / "system_audio_20250314_093005.mic.wav", 1, 1000, {1, 2});
    write_wav(dir.path / "system_audio_20250314_093005.mixed.wav", 1, 1000, {11});
    (void)repair(dir.path);
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"system_audio_20250314_093005.wav"});
    EXPECT_EQ(read_wav_file(main).samples, (std::vector<int16_t>{11, 22}));
}

TEST(Recovery, AMeetingVideosSideFileIsRemoved) {
    ScratchDir dir{"tw-recovery"};
    const fs::path video = dir.path / "system_audio_20250314_093005.mp4";
    std::ofstream(video, std::ios::binary) << "not really an MP4";
    write_unfinished_wav(dir.path / "system_audio_20250314_093005.mic.wav", 1, 1000, {1, 2, 3, 4}, 2);
    testing::StderrCapture log;
    const auto found = repair(dir.path);
    EXPECT_EQ(files_in(dir.path), std::vector<std::string>{"system_audio_20250314_093005.mp4"});
    EXPECT_EQ(file_bytes(video), "not really an MP4");
    EXPECT_NE(log.text().find("removed the side file"), std::string::npos) << log.text();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file_path, video.string());
    EXPECT_EQ(found[0].kind, "meeting-video");
    EXPECT_EQ(found[0].media_type, "video");
}

TEST(Recovery, LinkedFilesAreLeftAsTheyAre) {
    struct Case {
        const char* name;
        bool hard;        // a hard link (else a symbolic one)
        bool microphone;  // the link is the side microphone (else the recording's own file)
    };
    for (const Case& c : {Case{"a hard-linked recording", true, false}, Case{"a symlinked recording", false, false},
                          Case{"a hard-linked side microphone", true, true},
                          Case{"a symlinked side microphone", false, true}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir{"tw-recovery"};
        ScratchDir outside{"tw-recovery-outside"};
        const fs::path main = dir.path / "system_audio_20250314_093005.wav";
        const fs::path mic = dir.path / "system_audio_20250314_093005.mic.wav";
        const fs::path voice = dir.path / "recording_20250314_093005.wav";
        const fs::path elsewhere = outside.path / "precious.wav";
        write_unfinished_wav(elsewhere, 1, 1000, {7, 7, 7, 7}, 2);
        const std::string before = file_bytes(elsewhere);
        const fs::path linked = c.microphone ? mic : voice;
        if (c.hard)
            fs::create_hard_link(elsewhere, linked);
        else
            fs::create_symlink(elsewhere, linked);
        if (c.microphone) write_unfinished_wav(main, 1, 1000, {10, 20, 30, 40}, 2);
        const std::string main_before = c.microphone ? file_bytes(main) : "";
        testing::StderrCapture log;
        const auto found = repair(dir.path);
        EXPECT_EQ(file_bytes(elsewhere), before);
        EXPECT_TRUE(fs::exists(fs::symlink_status(linked)));
        EXPECT_NE(log.text().find("left the unfinished recording " + linked.string() + " as it is"),
                  std::string::npos)
            << log.text();
        if (c.microphone) {
            // The recording's own file gets its sizes; the microphone is not mixed in.
            EXPECT_EQ(read_wav_file(main).samples, (std::vector<int16_t>{10, 20, 30, 40}));
            EXPECT_EQ(found, (std::vector<RecoveredRecording>{{main.string(), "system-audio", "audio", 0.004}}));
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
}

TEST(Recovery, AWavWithoutASampleRateIsKeptInBytes) {
    ScratchDir dir{"tw-recovery"};
    const fs::path voice = dir.path / "recording_20250314_093005.wav";
    write_unfinished_wav(voice, 1, 0, {1, 2, 3, 4}, 2);
    testing::StderrCapture log;
    const auto found = repair(dir.path);
    EXPECT_EQ(log.text().find("2000.0 s"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Recording repaired the unfinished recording " + voice.string() +
                              ": 52 bytes kept (its header names no sample rate)"),
              std::string::npos)
        << log.text();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, "voice");
    EXPECT_EQ(found[0].duration_seconds, std::nullopt);
}

TEST(Recovery, FinishedRecordingsAreNotListed) {
    ScratchDir dir{"tw-recovery"};
    write_wav(dir.path / "recording_20250314_093005.wav", 1, 1000, {1, 2});
    write_wav(dir.path / "system_audio_20250314_093005.wav", 2, 1000, {1, 2});
    EXPECT_TRUE(repair(dir.path).empty());
    EXPECT_EQ(files_in(dir.path),
              (std::vector<std::string>{"recording_20250314_093005.wav", "system_audio_20250314_093005.wav"}));
}

}  // namespace
}  // namespace tw::recording
