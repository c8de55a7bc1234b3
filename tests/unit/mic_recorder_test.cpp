#include "recording/mic_recorder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recording/wav.hpp"
#include "sim/manual_clock.hpp"
#include "sim/microphone.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"
#include "support/stderr_capture.hpp"
#include "support/wav_samples.hpp"

namespace tw::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::sim::AudioClip;
using platform::sim::MicrophoneSettings;
using platform::sim::MicSource;
using platform::sim::Pacing;
using platform::sim::SimAudioHost;
using platform::sim::SimMicrophone;

using testing::eventually;

// 16-bit values as the clip's floats, so an I16 stream gives them back exactly.
std::shared_ptr<const AudioClip> clip_of(const std::vector<int16_t>& values, uint16_t channels,
                                         uint32_t rate) {
    auto clip = std::make_shared<AudioClip>();
    clip->channels = channels;
    clip->sample_rate = rate;
    for (int16_t v : values) clip->samples.push_back(static_cast<float>(v) / 32768.0f);
    return clip;
}

std::vector<int16_t> ramp(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(static_cast<int>(i * 37 % 4000) - 2000);
    return v;
}

template <class T>
std::string error_of(const Result<T>& r) {
    return r ? std::string("<ok>") : r.error();
}

// A recorder of its own on a simulated microphone fed by hand, with a manual clock for the duration.
struct Rig {
    tw::testing::ScratchDir dir{"tw-mic"};
    std::shared_ptr<SimMicrophone> mic;
    std::shared_ptr<SimAudioHost> audio;
    std::shared_ptr<platform::sim::ManualClock> clock = std::make_shared<platform::sim::ManualClock>();
    MicRecorder::SharedState state = std::make_shared<Poisonable<RecordingState>>();
    MicRecorder recorder{state};
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

    explicit Rig(MicrophoneSettings s) {
        s.pacing = Pacing::Manual;
        mic = std::make_shared<SimMicrophone>(std::move(s));
        audio = std::make_shared<SimAudioHost>(mic);
    }
    Result<std::string> start() {
        return recorder.start([this]() -> Result<fs::path> { return dir.path; }, now, {audio, clock});
    }
    // Starts and waits until the thread's stream plays.
    std::string start_playing() {
        auto path = start();
        EXPECT_TRUE(path) << path.error();
        EXPECT_TRUE(eventually([&] { return mic->playing_streams() == 1; }));
        return path ? *path : std::string();
    }
};

MicrophoneSettings i16_settings(uint16_t channels, std::vector<int16_t> values, uint32_t rate = 8000) {
    MicrophoneSettings s;
    s.config = {channels, rate, SampleFormat::I16};
    s.source = MicSource::of_clip(clip_of(values, channels, rate), false);
    return s;
}

TEST(MicRecorder, RecordsPausesAndStopsWithTheFileFinishedAtTheStop) {
    const auto source = ramp(2 * 3000);
    Rig rig(i16_settings(2, source));
    EXPECT_EQ(*rig.recorder.status(), (RecordingStatus{false, false, 0.0, std::nullopt, 0.0f, std::nullopt}));
    EXPECT_EQ(error_of(rig.recorder.toggle_pause()), "Not recording");
    EXPECT_EQ(error_of(rig.recorder.stop()), "Not recording");

    const std::string path = rig.start_playing();
    EXPECT_EQ(fs::path(path), rig.dir.path / (recording_stem(rig.now) + ".wav"));
    EXPECT_EQ(error_of(rig.start()), "Already recording");

    rig.clock->advance(500ms);
    ASSERT_EQ(rig.mic->feed(1000), 1u);
    auto recording = *rig.recorder.status();
    EXPECT_TRUE(recording.is_recording);
    EXPECT_FALSE(recording.is_paused);
    EXPECT_DOUBLE_EQ(recording.duration_seconds, 0.5);
    EXPECT_GT(recording.audio_level, 0.0f);
    EXPECT_EQ(recording.file_path, path);

    // Paused: the buffer is dropped, duration and level stand still.
    EXPECT_EQ(*rig.recorder.toggle_pause(), true);
    rig.clock->advance(2s);
    rig.mic->feed(1000);
    auto paused = *rig.recorder.status();
    EXPECT_TRUE(paused.is_paused);
    EXPECT_DOUBLE_EQ(paused.duration_seconds, 0.5);
    EXPECT_EQ(paused.audio_level, recording.audio_level);

    // Resumed: the paused time counts in the duration, not in the file.
    EXPECT_EQ(*rig.recorder.toggle_pause(), false);
    rig.mic->feed(1000);
    EXPECT_DOUBLE_EQ(rig.recorder.status()->duration_seconds, 2.5);
    const float last_level = rig.recorder.status()->audio_level;

    auto stopped = rig.recorder.stop();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, (RecordingStatus{false, false, 2.5, path, 0.0f, std::nullopt}));
    EXPECT_EQ(rig.recorder.status()->audio_level, last_level);
    EXPECT_EQ(rig.mic->open_streams(), 0u);

    // Finished when the stop answered: the sizes are in the header.
    std::vector<int16_t> expected(source.begin(), source.begin() + 2000);
    expected.insert(expected.end(), source.begin() + 4000, source.end());
    WavSpec spec;
    EXPECT_EQ(tw::testing::read_wav_samples(path, &spec), expected);
    EXPECT_EQ(spec, (WavSpec{2, 8000, 16, false}));
    EXPECT_EQ(fs::file_size(path), 44 + expected.size() * 2);
}

// What a crash in the middle of a recording leaves: while it runs, the file on disk is already a valid WAV
// file with the samples so far, lacking at most the last second.
TEST(MicRecorder, WhileRecordingTheFileOnDiskIsValid) {
    const auto source = ramp(2 * 8000 * 3);  // 3 s of stereo at 8 kHz
    Rig rig(i16_settings(2, source));
    const std::string path = rig.start_playing();
    for (int i = 0; i < 25; ++i) ASSERT_EQ(rig.mic->feed(800), 1u);  // 2.5 s in buffers of 100 ms
    const size_t fed = 2 * 800 * 25;
    const auto on_disk = tw::testing::read_wav_samples(path);
    EXPECT_GE(on_disk.size(), fed - 2 * 8000);
    EXPECT_LE(on_disk.size(), fed);
    EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.end(), source.begin()));
    ASSERT_TRUE(rig.recorder.stop());
    EXPECT_EQ(tw::testing::read_wav_samples(path), std::vector<int16_t>(source.begin(), source.begin() + fed));
}

// A start right after a stop gets its own thread and file; the old thread is not revived, and a start within
// the same second does not reuse the name.
TEST(MicRecorder, ARestartWithinTheSameSecondRecordsANewFileAndEndsTheOldThread) {
    const auto source = ramp(600);
    Rig rig(i16_settings(1, source));
    const std::string first = rig.start_playing();
    rig.mic->feed(100);
    ASSERT_TRUE(rig.recorder.stop());
    const std::string second = rig.start_playing();
    EXPECT_EQ(fs::path(second), rig.dir.path / (recording_stem(rig.now) + "_2.wav"));
    EXPECT_EQ(rig.mic->open_streams(), 1u);
    rig.mic->feed(200);
    ASSERT_TRUE(rig.recorder.stop());
    const std::string third = rig.start_playing();
    EXPECT_EQ(fs::path(third), rig.dir.path / (recording_stem(rig.now) + "_3.wav"));
    ASSERT_TRUE(rig.recorder.stop());

    EXPECT_EQ(tw::testing::read_wav_samples(first),
              std::vector<int16_t>(source.begin(), source.begin() + 100));
    EXPECT_EQ(tw::testing::read_wav_samples(second),
              std::vector<int16_t>(source.begin(), source.begin() + 200));
    EXPECT_TRUE(tw::testing::read_wav_samples(third).empty());
}

TEST(MicRecorder, FloatStreamsAreConvertedAndTheLevelIsSmoothed) {
    MicrophoneSettings s;
    s.config = {1, 8000, SampleFormat::F32};
    auto clip = std::make_shared<AudioClip>();
    clip->channels = 1;
    clip->sample_rate = 8000;
    clip->samples = {0.5f, -0.5f, 0.5f, -0.5f, 1.5f, -2.0f, 0.25f, -0.25f};
    s.source = MicSource::of_clip(clip, false);
    Rig rig(s);
    const std::string path = rig.start_playing();
    rig.mic->feed(4);  // RMS 0.5: 0.15 from 0
    EXPECT_FLOAT_EQ(rig.recorder.status()->audio_level, 0.15f);
    rig.mic->feed(4);
    const float second = level_contribution(std::span<const float>(clip->samples).subspan(4));
    EXPECT_FLOAT_EQ(rig.recorder.status()->audio_level, second + 0.7f * 0.15f);
    rig.mic->feed(0);  // an empty buffer: 0.7 x the level, the duration still updated
    EXPECT_FLOAT_EQ(rig.recorder.status()->audio_level, 0.7f * (second + 0.7f * 0.15f));
    ASSERT_TRUE(rig.recorder.stop());
    EXPECT_EQ(tw::testing::read_wav_samples(path),
              (std::vector<int16_t>{16383, -16383, 16383, -16383, 32767, -32768, 8191, -8191}));
}

TEST(MicRecorder, SampleConversionAndLevelContribution) {
    struct Case {
        float in;
        int16_t out;
    };
    for (const Case c : {Case{1.5f, 32767},
                         {-2.0f, -32768},
                         {0.5f, 16383},
                         {-0.5f, -16383},
                         {0.0f, 0},
                         {std::numeric_limits<float>::quiet_NaN(), 0},
                         {std::numeric_limits<float>::infinity(), 32767}})
        EXPECT_EQ(float_to_pcm16(c.in), c.out) << c.in;
    EXPECT_EQ(level_contribution(std::span<const float>()), 0.0f);
    const std::vector<float> half(64, 0.5f);
    EXPECT_FLOAT_EQ(level_contribution(std::span<const float>(half)), 0.15f);
    const std::vector<int16_t> full{32767, -32767};
    EXPECT_FLOAT_EQ(level_contribution(std::span<const int16_t>(full)), 0.3f);
}

struct FailureCase {
    const char* name;
    MicrophoneSettings settings;
    bool unplugged;
    bool records;  // the stream plays and is fed 100 frames
    const char* log;
    std::optional<uintmax_t> file_size;  // nullopt: no file
};

// Failures of the thread are logged once and never reach a command; the recording still reads as running
// until the stop, which reports the path.
TEST(MicRecorder, ThreadFailuresAreLoggedAndTheStopStillAnswers) {
    MicrophoneSettings u16;
    u16.config = {1, 8000, SampleFormat::U16};
    MicrophoneSettings build_fails = i16_settings(1, ramp(10));
    build_fails.stream_formats = {SampleFormat::F32};
    const FailureCase cases[] = {
        {"no microphone", i16_settings(1, ramp(10)), true, false,
         "Recording error: No input device available\n", std::nullopt},
        {"unsupported format", u16, false, false, "Recording error: Unsupported sample format\n", 44},
        {"stream cannot be built", build_fails, false, false,
         "Recording error: The requested stream configuration is not supported by the device.\n", 44},
        // Not a failure: four channels give the extensible header.
        {"four channels", i16_settings(4, ramp(400)), false, true, "Config: 8000Hz, 4 channels, I16\n",
         68 + 400 * 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.settings);
        if (c.unplugged) rig.mic->unplug();
        std::optional<tw::testing::StderrCapture> captured(std::in_place);
        auto path = rig.start();
        ASSERT_TRUE(path) << path.error();
        if (c.records) {
            ASSERT_TRUE(eventually([&] { return rig.mic->playing_streams() == 1; }));
            rig.mic->feed(100);
        } else {
            // Once the thread has said why it cannot record, the recording still reads as running, empty.
            EXPECT_TRUE(eventually([&] { return captured->holds(c.log); }));
            auto running = *rig.recorder.status();
            EXPECT_TRUE(running.is_recording);
            EXPECT_EQ(running.duration_seconds, 0.0);
        }
        auto stopped = rig.recorder.stop();
        const std::string log = captured->text();
        captured.reset();
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(stopped->file_path, *path);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        if (!c.file_size) {
            EXPECT_FALSE(fs::exists(*path));
            continue;
        }
        EXPECT_EQ(fs::file_size(*path), *c.file_size);
        WavSpec spec;
        tw::testing::read_wav_samples(*path, &spec);
        EXPECT_EQ(spec.channels, c.settings.config.channels);
    }
}

TEST(MicRecorder, APoisonedStateLockIsReportedAndEndsTheRecording) {
    Rig rig(i16_settings(1, ramp(100)));
    const std::string path = rig.start_playing();
    rig.mic->feed(10);
    std::string log;
    size_t fed = 0;
    {
        tw::testing::StderrCapture captured;
        try {
            (void)rig.state->with([](RecordingState&) { throw std::runtime_error("holder failed"); });
        } catch (const std::runtime_error&) {
        }
        fed = rig.mic->feed(10);
        // The thread sees the poisoned lock at its next poll, finishes the file and says so last.
        EXPECT_TRUE(eventually([&] { return captured.holds("Recording stopped. File saved to: " + path + "\n"); }));
        log = captured.text();
    }
    EXPECT_EQ(rig.mic->open_streams(), 0u);
    EXPECT_EQ(tw::testing::read_wav_samples(path).size(), 10u);
    if (fed == 1) {
        EXPECT_NE(log.find("Recording mutex poisoned\n"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("Recording mutex poisoned in main loop\n"), std::string::npos) << log;
    for (const std::string& e : {error_of(rig.recorder.status()), error_of(rig.recorder.stop()),
                                 error_of(rig.recorder.toggle_pause()), error_of(rig.start())})
        EXPECT_EQ(e, "poisoned lock: another task failed inside");
}

TEST(MicRecorder, TheFileIsNamedAfterTheLocalTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
    tzset();
    // 2025-03-14 09:30:05 UTC
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1741944605));
    EXPECT_EQ(recording_stem(t), "recording_20250314_113005");
    old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace tw::recording
