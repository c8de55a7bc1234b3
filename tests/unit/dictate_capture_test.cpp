// The dictation's microphone capture: sample conversion, downmix, the smoothed level, the buffer and its cap,
// the live sink, the start's failures, and the stop that hands the audio over at 16 kHz. The capture state is
// one per process, so every test that starts it leaves it idle again.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictate/capture.hpp"
#include "dictate/resample.hpp"
#include "sim/microphone.hpp"

namespace tw::dictate {
namespace {

using platform::SampleFormat;
using platform::sim::AudioClip;
using platform::sim::MicrophoneSettings;
using platform::sim::MicSource;
using platform::sim::Pacing;
using platform::sim::SimAudioHost;
using platform::sim::SimMicrophone;

constexpr float kStep = 1.0f / 32768.0f;

// A microphone that delivers only what the test feeds it.
MicrophoneSettings manual_mic(uint16_t channels, uint32_t rate, SampleFormat format,
                              MicSource source = MicSource::silence()) {
    MicrophoneSettings s;
    s.config = {channels, rate, format};
    s.source = std::move(source);
    s.pacing = Pacing::Manual;
    return s;
}

MicSource clip_source(uint32_t rate, uint16_t channels, std::vector<float> samples) {
    return MicSource::of_clip(std::make_shared<AudioClip>(AudioClip{rate, channels, std::move(samples)}),
                              false);
}

struct Host {
    std::shared_ptr<SimMicrophone> mic;
    SimAudioHost audio;
    explicit Host(MicrophoneSettings s) : mic(std::make_shared<SimMicrophone>(std::move(s))), audio(mic) {}
};

// The process-wide capture as it stands.
struct Seen {
    std::vector<float> samples;
    uint32_t sample_rate = 0;
    float level = 0.0f;
    bool capturing = false;
    bool started = false;
    bool sink = false;
    size_t reserved = 0;
};

Seen seen() {
    auto g = capture_state().lock();
    EXPECT_TRUE(g);
    if (!g) return {};
    const CaptureState& s = **g;
    return {s.samples,
            s.sample_rate,
            s.level,
            s.capturing,
            s.started_at.has_value(),
            s.live_sink.has_value(),
            s.samples.capacity()};
}

class Capture : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(stop_capture()); }
    void TearDown() override {
        EXPECT_TRUE(set_live_sink(std::nullopt));
        EXPECT_TRUE(stop_capture());
    }
};

TEST(CaptureConvert, SixteenBitSamplesScaleByTwoToTheMinusFifteen) {
    const std::vector<int16_t> i16 = {-32768, 32767, 0, 1, -1, 16384};
    const std::vector<float> i16_want = {-1.0f, 0.999969482421875f, 0.0f, kStep, -kStep, 0.5f};
    EXPECT_EQ(convert_i16(i16), i16_want);

    const std::vector<uint16_t> u16 = {0, 32768, 65535, 32767, 49152};
    const std::vector<float> u16_want = {-1.0f, 0.0f, 0.999969482421875f, -kStep, 0.5f};
    EXPECT_EQ(convert_u16(u16), u16_want);

    EXPECT_TRUE(convert_i16({}).empty());
    EXPECT_TRUE(convert_u16({}).empty());
}

TEST(CaptureDownmix, FramesAreAveragedAndATrailingPartialFrameDropped) {
    struct Case {
        const char* name;
        std::vector<float> interleaved;
        uint16_t channels;
        std::vector<float> mono;
        float rms;
    } cases[] = {
        {"a stereo frame of opposite halves", {0.5f, -0.5f}, 2, {0.0f}, 0.0f},
        {"five stereo samples",
         {0.1f, 0.3f, 0.5f, 0.7f, 0.9f},
         2,
         {0.2f, 0.6f},
         std::sqrt((0.04f + 0.36f) / 2)},
        {"three channels", {0.3f, 0.6f, 0.9f, -0.3f, -0.6f, -0.9f}, 3, {0.6f, -0.6f}, 0.6f},
        {"an empty stereo buffer", {}, 2, {}, 0.0f},
        {"mono stays as it is", {0.6f, -0.8f}, 1, {0.6f, -0.8f}, std::sqrt(0.5f)},
        {"no channel count stays as it is", {1.0f, -1.0f, 1.0f}, 0, {1.0f, -1.0f, 1.0f}, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = downmix_to_mono(c.interleaved, c.channels);
        ASSERT_EQ(out.samples.size(), c.mono.size());
        for (size_t i = 0; i < c.mono.size(); ++i) EXPECT_FLOAT_EQ(out.samples[i], c.mono[i]) << i;
        EXPECT_FLOAT_EQ(out.rms, c.rms);
    }
}

// push_chunk on a state of the test's own, so the level and the cap are seen in isolation.
TEST(CapturePush, TheLevelIsSmoothedAndTheBufferStopsAtTheCap) {
    struct Case {
        const char* name;
        bool capturing;
        size_t held;  // samples already in the buffer, all -1
        std::vector<float> chunk;
        float rms;
        uint64_t cap;
        std::vector<float> tail;  // what the buffer ends with afterwards, beyond the held samples
        float level;              // from a level of 0.5 before
    } cases[] = {
        {"a chunk that fits", true, 2, {1, 2, 3}, 1.0f, 10, {1, 2, 3}, 0.65f},
        {"a chunk cut to the room left", true, 8, {1, 2, 3, 4, 5}, 1.0f, 10, {1, 2}, 0.65f},
        {"a full buffer still moves the level", true, 10, {1, 2}, 0.2f, 10, {}, 0.2f * 0.3f + 0.5f * 0.7f},
        {"an empty chunk decays the level", true, 2, {}, 0.0f, 10, {}, 0.5f * 0.7f},
        {"nothing while not capturing", false, 2, {1, 2, 3}, 1.0f, 10, {}, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Poisonable<CaptureState> state;
        ASSERT_TRUE(state.with([&](CaptureState& s) {
            s.capturing = c.capturing;
            s.level = 0.5f;
            s.samples.assign(c.held, -1.0f);
        }));
        push_chunk(state, c.chunk, c.rms, c.cap);
        auto g = state.lock();
        ASSERT_TRUE(g);
        std::vector<float> want(c.held, -1.0f);
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ((*g)->samples, want);
        EXPECT_FLOAT_EQ((*g)->level, c.level);
    }
}

TEST(CapturePush, ALiveSinkGetsEveryChunkWithTheRateAndNoCap) {
    Poisonable<CaptureState> state;
    std::vector<LiveChunk> got;
    bool receiver_gone = false;
    ASSERT_TRUE(state.with([&](CaptureState& s) {
        s.capturing = true;
        s.sample_rate = 44100;
        s.live_sink = [&](LiveChunk c) {
            if (receiver_gone) return false;
            got.push_back(std::move(c));
            return true;
        };
    }));
    push_chunk(state, {0.25f, 0.5f}, 1.0f, 0);
    push_chunk(state, {0.75f}, 1.0f, 0);
    receiver_gone = true;
    push_chunk(state, {1.0f}, 0.0f, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sample_rate, 44100u);
    EXPECT_EQ(got[0].samples, (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(got[1].samples, (std::vector<float>{0.75f}));
    auto g = state.lock();
    ASSERT_TRUE(g);
    EXPECT_TRUE((*g)->samples.empty());
    // 0 -> 0.3 -> 0.51 -> 0.357: the level follows every chunk, the one nobody received included.
    EXPECT_FLOAT_EQ((*g)->level, 0.357f);
}

// Each sample format the capture supports arrives as the same mono floats: a stereo clip of exactly
// representable values, downmixed.
TEST_F(Capture, EverySupportedFormatArrivesAsMonoFloats) {
    const std::vector<float> stereo = {0.5f, -0.5f, -1.0f, -1.0f, 0.25f, 0.75f};
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
        SCOPED_TRACE(std::string(platform::sample_format_name(format)));
        Host host(manual_mic(2, 8000, format, clip_source(8000, 2, stereo)));
        ASSERT_TRUE(start_capture(host.audio));
        EXPECT_EQ(host.mic->feed(3), 1u);
        Seen s = seen();
        EXPECT_EQ(s.samples, (std::vector<float>{0.0f, -1.0f, 0.5f}));
        EXPECT_EQ(s.sample_rate, 8000u);
        EXPECT_TRUE(s.capturing);
        EXPECT_TRUE(s.started);
        EXPECT_FLOAT_EQ(dictate_current_rms(), 0.3f * std::sqrt(1.25f / 3));
        EXPECT_GE(s.reserved, 8000u * 2 * 30);  // 30 s at the device's channel count
        ASSERT_TRUE(stop_capture());
        EXPECT_EQ(host.mic->open_streams(), 0u);
        EXPECT_GE(seen().reserved, 8000u * 2 * 30);  // a discarding stop keeps the room
    }
}

TEST_F(Capture, FailedStartsNameTheirStepAndLeaveTheCaptureIdle) {
    struct Case {
        const char* name;
        SampleFormat format;
        void (*arrange)(SimMicrophone&);
        std::string error;
    } cases[] = {
        {"no device", SampleFormat::F32, [](SimMicrophone& m) { m.unplug(); }, "No input device available"},
        {"no configuration", SampleFormat::F32,
         [](SimMicrophone& m) { m.fail_config(platform::kStreamTypeUnsupported); },
         std::string("Failed to get input config: ") + platform::kStreamTypeUnsupported},
        {"a 32-bit integer device", SampleFormat::I32, [](SimMicrophone&) {},
         "Unsupported sample format: I32"},
        {"a 64-bit float device", SampleFormat::F64, [](SimMicrophone&) {}, "Unsupported sample format: F64"},
        {"f32 build", SampleFormat::F32,
         [](SimMicrophone& m) { m.fail_build(platform::kStreamConfigUnsupported); },
         std::string("Failed to build f32 input stream: ") + platform::kStreamConfigUnsupported},
        {"i16 build", SampleFormat::I16, [](SimMicrophone& m) { m.fail_build(platform::kInvalidArgument); },
         std::string("Failed to build i16 input stream: ") + platform::kInvalidArgument},
        {"u16 build", SampleFormat::U16, [](SimMicrophone& m) { m.fail_build(platform::kStreamIdOverflow); },
         std::string("Failed to build u16 input stream: ") + platform::kStreamIdOverflow},
        {"start", SampleFormat::F32, [](SimMicrophone& m) { m.fail_play(platform::kStreamDeviceGone); },
         std::string("Failed to start audio stream: ") + platform::kStreamDeviceGone},
    };
    Host good(manual_mic(1, 16000, SampleFormat::F32, MicSource::tone(440, 0.5)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(manual_mic(1, 22050, c.format));
        c.arrange(*host.mic);
        auto started = start_capture(host.audio);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        Seen s = seen();
        EXPECT_FALSE(s.capturing);
        EXPECT_FALSE(s.started);
        EXPECT_TRUE(s.samples.empty());
        EXPECT_EQ(dictate_current_duration_ms(), 0u);
        EXPECT_EQ(host.mic->open_streams(), 0u);
        // Not refused as already running afterwards.
        ASSERT_TRUE(start_capture(good.audio));
        EXPECT_EQ(good.mic->feed(10), 1u);
        EXPECT_EQ(seen().samples.size(), 10u);
        ASSERT_TRUE(stop_capture());
    }
}

TEST_F(Capture, ASecondStartIsRefusedWhileTheFirstKeepsRecording) {
    Host first(manual_mic(1, 16000, SampleFormat::F32, MicSource::tone(440, 0.5)));
    Host other(manual_mic(1, 16000, SampleFormat::F32));
    ASSERT_TRUE(start_capture(first.audio));
    for (Host* h : {&first, &other}) {
        auto again = start_capture(h->audio);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "Audio capture already running");
    }
    EXPECT_EQ(other.mic->open_streams(), 0u);
    EXPECT_EQ(first.mic->playing_streams(), 1u);
    EXPECT_EQ(first.mic->feed(160), 1u);
    EXPECT_EQ(seen().samples.size(), 160u);
}

TEST_F(Capture, AGuardedStopStopsOnlyTheCaptureItNames) {
    Host host(manual_mic(1, 16000, SampleFormat::F32, MicSource::tone(440, 0.5)));
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(start_capture(host.audio, &first));
    ASSERT_TRUE(stop_capture());
    ASSERT_TRUE(start_capture(host.audio, &second));
    EXPECT_NE(first, second);

    auto stale = stop_capture_if_current(first);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(*stale);
    EXPECT_EQ(host.mic->playing_streams(), 1u);

    auto current = stop_capture_if_current(second);
    ASSERT_TRUE(current);
    EXPECT_TRUE(*current);
    EXPECT_EQ(host.mic->playing_streams(), 0u);
    auto again = stop_capture_if_current(second);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST_F(Capture, DeviceErrorsAreLoggedAndTheCaptureGoesOn) {
    Host host(manual_mic(1, 16000, SampleFormat::F32, MicSource::tone(440, 0.5)));
    ASSERT_TRUE(start_capture(host.audio));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(host.mic->raise_error("buffer overrun"), 1u);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[dictate/audio] sim stream error: buffer overrun\n"), std::string::npos) << log;
    host.mic->feed(100);
    Seen s = seen();
    EXPECT_TRUE(s.capturing);
    EXPECT_EQ(s.samples.size(), 100u);

    ::testing::internal::CaptureStderr();
    host.mic->unplug();
    const std::string gone = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(gone.find(std::string("[dictate/audio] sim stream error: ") + platform::kDeviceGone),
              std::string::npos)
        << gone;
    EXPECT_TRUE(seen().capturing);  // until something stops it
    EXPECT_EQ(start_capture(host.audio).error(), "Audio capture already running");
}

// At 100 Hz the cap is 30000 samples: the buffer ends at exactly that length and the level goes on moving.
TEST_F(Capture, TheBufferHoldsAtMostThreeHundredSeconds) {
    std::vector<float> clip(30010, 0.5f);  // silence follows the clip
    Host host(manual_mic(1, 100, SampleFormat::F32, clip_source(100, 1, clip)));
    ASSERT_TRUE(start_capture(host.audio));
    host.mic->feed(29990);
    host.mic->feed(20);
    Seen full = seen();
    EXPECT_EQ(full.samples.size(), 30000u);
    EXPECT_EQ(full.samples.back(), 0.5f);
    host.mic->feed(50);  // silent chunk past the cap
    Seen after = seen();
    EXPECT_EQ(after.samples.size(), 30000u);
    EXPECT_FLOAT_EQ(after.level, full.level * 0.7f);
    EXPECT_GT(full.level, 0.0f);

    // The reported duration stops at 300 s too.
    auto set_started = [](std::chrono::seconds ago) {
        ASSERT_TRUE(capture_state().with(
            [&](CaptureState& s) { s.started_at = std::chrono::steady_clock::now() - ago; }));
    };
    set_started(std::chrono::seconds(301));
    EXPECT_EQ(dictate_current_duration_ms(), 300000u);
    set_started(std::chrono::seconds(2));
    EXPECT_GE(dictate_current_duration_ms(), 2000u);
    EXPECT_LT(dictate_current_duration_ms(), 300000u);
}

TEST_F(Capture, ALiveSinkTakesTheAudioUntilTheStopRemovesIt) {
    std::vector<LiveChunk> got;
    ASSERT_TRUE(set_live_sink(LiveSink([&](LiveChunk c) {
        got.push_back(std::move(c));
        return true;
    })));
    Host host(manual_mic(1, 100, SampleFormat::F32, MicSource::tone(10, 0.5)));
    ASSERT_TRUE(start_capture(host.audio));
    host.mic->feed(20000);
    host.mic->feed(20000);  // past what the buffer would hold
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sample_rate, 100u);
    EXPECT_EQ(got[0].samples.size() + got[1].samples.size(), 40000u);
    EXPECT_TRUE(seen().samples.empty());
    EXPECT_GT(dictate_current_rms(), 0.0f);

    // Taking the audio finds none and leaves the sink; stopping removes it.
    auto taken = stop_and_take();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->empty());
    EXPECT_TRUE(seen().sink);
    ASSERT_TRUE(start_capture(host.audio));
    ASSERT_TRUE(stop_capture());
    EXPECT_FALSE(seen().sink);
    EXPECT_EQ(got.size(), 2u);
}

TEST_F(Capture, LevelAndDurationReadZeroWhenIdle) {
    Host host(manual_mic(1, 16000, SampleFormat::F32, MicSource::tone(440, 0.5)));
    EXPECT_EQ(dictate_current_rms(), 0.0f);
    EXPECT_EQ(dictate_current_duration_ms(), 0u);
    for (bool take : {false, true}) {
        SCOPED_TRACE(take ? "stop_and_take" : "stop_capture");
        ASSERT_TRUE(start_capture(host.audio));
        host.mic->feed(1600);
        EXPECT_GT(dictate_current_rms(), 0.0f);
        if (take)
            ASSERT_TRUE(stop_and_take());
        else
            ASSERT_TRUE(stop_capture());
        EXPECT_EQ(dictate_current_rms(), 0.0f);
        EXPECT_EQ(dictate_current_duration_ms(), 0u);
        Seen s = seen();
        EXPECT_FALSE(s.capturing);
        EXPECT_FALSE(s.started);
        EXPECT_TRUE(s.samples.empty());
        EXPECT_EQ(s.sample_rate, 16000u);  // kept from the last start
    }
    ASSERT_TRUE(stop_capture());  // nothing running: still fine
}

TEST_F(Capture, TheStopHandsOverSixteenKilohertzMono) {
    // Captured at 16 kHz: the samples themselves.
    std::vector<float> clip(800);
    for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<float>(i) / 1000.0f - 0.4f;
    Host direct(manual_mic(1, 16000, SampleFormat::F32, clip_source(16000, 1, clip)));
    ASSERT_TRUE(start_capture(direct.audio));
    direct.mic->feed(800);
    auto same = stop_and_take();
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, clip);
    EXPECT_EQ(direct.mic->open_streams(), 0u);

    // A second take, and one with nothing started, give nothing.
    for (int i = 0; i < 2; ++i) {
        auto again = stop_and_take();
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->empty());
    }

    // Captured at 48 kHz, stereo: one second becomes 15956 samples.
    Host stereo(manual_mic(2, 48000, SampleFormat::I16, MicSource::tone(440, 0.5)));
    ASSERT_TRUE(start_capture(stereo.audio));
    stereo.mic->feed(48000);
    auto converted = stop_and_take();
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->size(), 15956u);
    Seen s = seen();
    EXPECT_FALSE(s.capturing);
    EXPECT_TRUE(s.samples.empty());
    EXPECT_EQ(s.reserved, 0u);  // the take leaves no room behind
}

// The stop converts what it has during its pause; a chunk that lands in the pause is still in the answer,
// which is then the conversion of everything, as if nothing had been converted early.
TEST_F(Capture, AChunkThatLandsDuringTheStopsPauseIsInTheAnswer) {
    Host host(manual_mic(1, 48000, SampleFormat::F32, MicSource::tone(440, 0.5)));
    auto expected_size = [](size_t captured) {
        auto converted = resample_to_16k(std::vector<float>(captured, 0.25f), 48000);
        return converted ? converted->size() : size_t{0};
    };
    for (int attempt = 0; attempt < 10; ++attempt) {
        ASSERT_TRUE(start_capture(host.audio));
        host.mic->feed(48000);
        bool landed = false;
        std::thread late([&] {
            // The stream is dropped first; the samples are taken after the pause.
            while (host.mic->open_streams() != 0) std::this_thread::yield();
            ASSERT_TRUE(capture_state().with([&](CaptureState& s) {
                if (!s.capturing) return;
                s.samples.insert(s.samples.end(), 4800, 0.25f);
                landed = true;
            }));
        });
        auto taken = stop_and_take();
        late.join();
        ASSERT_TRUE(taken) << taken.error();
        EXPECT_EQ(taken->size(), expected_size(landed ? 52800 : 48000));
        if (landed) return;
    }
    ADD_FAILURE() << "no chunk landed during the pause in ten stops";
}

}  // namespace
}  // namespace tw::dictate
