// The system-audio recorder's state machine on the simulated output device and microphone: start, status
// and stop with their texts, the names of the files, and what the stop leaves when parts of the recording
// failed. Each test has a recorder of its own; the process's recorder is only looked at, never started.
#include "recording/system_audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "audio_fixtures.hpp"
#include "base/json_write.hpp"
#include "sim/loopback.hpp"
#include "sim/manual_clock.hpp"
#include "recording/wav.hpp"
#include "sim/microphone.hpp"
#include "support/eventually.hpp"

namespace tw::recording {
namespace {

using namespace std::chrono_literals;
using platform::sim::AudioClip;
using platform::sim::LoopbackSettings;
using platform::sim::LoopbackStep;
using platform::sim::MicrophoneSettings;
using platform::sim::MicSource;
using testing::files_in;
using testing::read_wav_file;
using testing::ScratchDir;

// 2025-03-14 09:30:05 UTC.
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::seconds(1741944605));

struct Rig {
    ScratchDir dir{"tw-sysaudio"};
    std::shared_ptr<platform::sim::SimLoopback> loopback;
    std::shared_ptr<platform::sim::SimMicrophone> mic;
    std::shared_ptr<platform::sim::SimAudioHost> audio;
    std::shared_ptr<platform::sim::ManualClock> clock = std::make_shared<platform::sim::ManualClock>();
    SystemAudioRecorder recorder;

    Rig() {
        LoopbackSettings s;
        s.source = MicSource::tone(440, 0.5);
        loopback = std::make_shared<platform::sim::SimLoopback>(s);
        MicrophoneSettings m;
        m.config = {1, 48000, platform::SampleFormat::I16};
        m.source = MicSource::tone(220, 0.25);
        mic = std::make_shared<platform::sim::SimMicrophone>(m);
        audio = std::make_shared<platform::sim::SimAudioHost>(mic);
    }
    SystemAudioDevices devices() { return {loopback, audio, clock, std::nullopt}; }
    Result<std::string> start(std::chrono::system_clock::time_point when = kWhen) {
        return recorder.start(dir.path, when, devices());
    }
};

TEST(SystemAudio, StatusBeforeAnyStartReportsNothing) {
    SystemAudioRecorder recorder;
    auto st = recorder.status();
    ASSERT_TRUE(st);
    EXPECT_EQ(*st, SystemAudioStatus{});
    EXPECT_EQ(
        json::encode(*st),
        R"({"is_recording":false,"duration_seconds":0,"file_path":null,"audio_level":0,"media_type":"audio","error":null,"frames_dropped":0})");
    // The process's recorder answers the same before anything started it.
    ASSERT_TRUE(get_system_audio_status());
    EXPECT_FALSE(get_system_audio_status()->is_recording);
}

TEST(SystemAudio, ARecordingFromStartToStop) {
    Rig rig;
    auto path = rig.start();
    ASSERT_TRUE(path) << path.error();
    const auto main = rig.dir.path / "system_audio_20250314_093005.wav";
    EXPECT_EQ(*path, main.string());

    auto again = rig.start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "System audio recording already in progress");

    // Until the smoothed level has all but settled on the tone's (a few tenths of a second of audio).
    EXPECT_TRUE(testing::eventually([&] {
        auto now = rig.recorder.status();
        return now && now->audio_level > 0.345f;
    }));
    rig.clock->advance(1500ms);
    auto st = rig.recorder.status();
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->is_recording);
    EXPECT_DOUBLE_EQ(st->duration_seconds, 1.5);
    EXPECT_EQ(st->file_path, main.string());
    EXPECT_EQ(st->media_type, "audio");
    // A 0.5 tone's RMS is about 0.354: the smoothed level approaches 0.353.
    EXPECT_GT(st->audio_level, 0.3f);
    EXPECT_LT(st->audio_level, 0.36f);
    EXPECT_FLOAT_EQ(st->audio_level * 1000.0f, std::round(st->audio_level * 1000.0f));

    rig.clock->advance(500ms);
    auto stopped = rig.recorder.stop();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(stopped->is_recording);
    EXPECT_DOUBLE_EQ(stopped->duration_seconds, 2.0);
    EXPECT_EQ(stopped->file_path, main.string());
    EXPECT_GT(stopped->audio_level, 0.3f);
    EXPECT_EQ(stopped->media_type, "audio");
    // The microphone was mixed in and its side file is gone.
    EXPECT_EQ(files_in(rig.dir.path), std::vector<std::string>{"system_audio_20250314_093005.wav"});
    auto wav = read_wav_file(main);
    EXPECT_EQ(wav.spec, (WavSpec{2, 48000, 16, false}));
    EXPECT_GT(wav.samples.size(), 2u * 4800);

    auto second = rig.recorder.stop();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Not recording");

    // After the stop: idle, naming the last file, with the last level the capture wrote (possibly one packet
    // after the stop request's reading).
    auto after = rig.recorder.status();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->is_recording);
    EXPECT_EQ(after->duration_seconds, 0.0);
    EXPECT_EQ(after->file_path, main.string());
    EXPECT_NEAR(after->audio_level, stopped->audio_level, 0.01f);
}

// What a crash in the middle of a recording leaves: while it runs, the main file and the side microphone's
// file on disk are already valid WAV files whose headers tell what they hold, a second behind at most.
TEST(SystemAudio, WhileRecordingBothFilesOnDiskAreValid) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    const auto main = rig.dir.path / "system_audio_20250314_093005.wav";
    const auto mic = rig.dir.path / "system_audio_20250314_093005.mic.wav";
    auto frames_in = [](const std::filesystem::path& p) -> uint64_t {
        auto r = WavReader::open(p);
        return r ? r->total_samples() / r->spec().channels : 0;
    };
    const bool written =
        testing::eventually([&] { return frames_in(main) >= 48000 && frames_in(mic) >= 48000; }, 60s);
    ASSERT_TRUE(written) << frames_in(main) << " " << frames_in(mic);
    auto peak = [](const std::vector<int16_t>& v) {
        int m = 0;
        for (int16_t x : v) m = std::max(m, std::abs(static_cast<int>(x)));
        return m;
    };
    const auto played = read_wav_file(main);
    EXPECT_EQ(played.spec, (WavSpec{2, 48000, 16, false}));
    EXPECT_GT(peak(played.samples), 15000);  // the 0.5 tone
    const auto spoken = read_wav_file(mic);
    EXPECT_EQ(spoken.spec, (WavSpec{1, 48000, 16, false}));
    EXPECT_GT(peak(spoken.samples), 7000);  // the 0.25 tone
    ASSERT_TRUE(rig.recorder.stop());
}

TEST(SystemAudio, StartsInTheSameSecondGetTheirOwnFiles) {
    Rig rig;
    // An older file of that second lies in the folder already.
    testing::write_wav(rig.dir.path / "system_audio_20250314_093005.wav", 2, 48000, {1, 2});
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto path = rig.start();
        ASSERT_TRUE(path) << path.error();
        names.push_back(std::filesystem::path(*path).filename().string());
        ASSERT_TRUE(rig.recorder.stop());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"system_audio_20250314_093005_2.wav",
                                               "system_audio_20250314_093005_3.wav",
                                               "system_audio_20250314_093005_4.wav"}));
    EXPECT_EQ(read_wav_file(rig.dir.path / "system_audio_20250314_093005.wav").samples,
              (std::vector<int16_t>{1, 2}));
    // A later second starts without a suffix again.
    auto later = rig.start(kWhen + 1s);
    ASSERT_TRUE(later);
    EXPECT_EQ(std::filesystem::path(*later).filename(), "system_audio_20250314_093006.wav");
    ASSERT_TRUE(rig.recorder.stop());
}

TEST(SystemAudio, WithoutSystemAudioTheMicrophoneRecordingIsKept) {
    struct Case {
        const char* name;
        void (*arrange)(Rig&);
    };
    const Case cases[] = {
        {"the output device cannot be found",
         [](Rig& r) {
             LoopbackSettings s = r.loopback->settings();
             s.present = false;
             ASSERT_TRUE(r.loopback->configure(s));
         }},
        {"the loopback stream does not start (its file has no samples)",
         [](Rig& r) {
             r.loopback->fail(LoopbackStep::Start, platform::sim::HresultFailure{0x88890004, ""});
         }},
        {"nothing plays and the endpoint delivers no packets",
         [](Rig& r) {
             LoopbackSettings s = r.loopback->settings();
             s.idle = platform::sim::LoopbackIdle::NoPackets;
             s.playing = false;
             ASSERT_TRUE(r.loopback->configure(s));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The microphone delivers what the test feeds it, once its stream plays.
        MicrophoneSettings m = rig.mic->settings();
        m.pacing = platform::sim::Pacing::Manual;
        ASSERT_TRUE(rig.mic->configure(m));
        c.arrange(rig);
        auto path = rig.start();
        ASSERT_TRUE(path);
        ASSERT_TRUE(testing::eventually([&] { return rig.mic->playing_streams() == 1; }));
        for (int i = 0; i < 10; ++i) ASSERT_EQ(rig.mic->feed(960), 1u);
        auto st = rig.recorder.status();
        ASSERT_TRUE(st);
        EXPECT_TRUE(st->is_recording);  // a failed set-up does not show before the stop
        EXPECT_EQ(st->audio_level, 0.0f);
        auto stopped = rig.recorder.stop();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->file_path, *path);
        EXPECT_EQ(files_in(rig.dir.path), std::vector<std::string>{"system_audio_20250314_093005.wav"});
        auto wav = read_wav_file(*path);
        EXPECT_EQ(wav.spec, (WavSpec{1, 48000, 16, false}));  // the microphone's own form
        EXPECT_EQ(wav.samples.size(), 9600u);                 // all that it delivered
        EXPECT_NE(std::count(wav.samples.begin(), wav.samples.end(), 0),
                  static_cast<long>(wav.samples.size()));
    }
}

TEST(SystemAudio, WithoutAMicrophoneTheSystemAudioStaysAsCaptured) {
    Rig rig;
    rig.mic->unplug();
    auto path = rig.start();
    ASSERT_TRUE(path);
    EXPECT_TRUE(testing::eventually([&] { return rig.loopback->calls().packets >= 3; }));
    ASSERT_TRUE(rig.recorder.stop());
    EXPECT_EQ(files_in(rig.dir.path), std::vector<std::string>{"system_audio_20250314_093005.wav"});
    auto wav = read_wav_file(*path);
    EXPECT_EQ(wav.spec, (WavSpec{2, 48000, 16, false}));
    EXPECT_FALSE(wav.samples.empty());
}

TEST(SystemAudio, NeitherSourceLeavesNoFileAndTheStopStillAnswers) {
    Rig rig;
    rig.mic->unplug();
    rig.loopback->fail(LoopbackStep::Enumerator, platform::sim::HresultFailure{});
    auto path = rig.start();
    ASSERT_TRUE(path);
    auto stopped = rig.recorder.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->file_path, *path);
    EXPECT_TRUE(files_in(rig.dir.path).empty());
}

TEST(SystemAudio, ARecorderWithoutDevicesStillRecordsNothingGracefully) {
    ScratchDir dir{"tw-sysaudio"};
    SystemAudioRecorder recorder;
    auto path = recorder.start(dir.path, kWhen, {});
    ASSERT_TRUE(path);
    auto stopped = recorder.stop();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->is_recording);
    EXPECT_TRUE(files_in(dir.path).empty());
}

TEST(SystemAudio, TheStemIsTheUtcTimeToTheSecond) {
    EXPECT_EQ(system_audio_stem(kWhen + 999ms), "system_audio_20250314_093005");
    EXPECT_EQ(system_audio_stem(std::chrono::system_clock::time_point{}), "system_audio_19700101_000000");
}

}  // namespace
}  // namespace tw::recording
