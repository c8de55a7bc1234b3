// The loopback capture and the side microphone: their conversions as tables (16-bit conversion, the mix
// formats, stereo from any channel count, the level), and whole captures on the simulated output device and
// microphone (the set-up error texts, the files they leave).
#include "recording/loopback_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "audio_fixtures.hpp"
#include "recording/side_mic.hpp"
#include "sim/loopback.hpp"
#include "sim/microphone.hpp"
#include "support/eventually.hpp"

namespace tw::recording {
namespace {

using platform::WaveFormat;
using platform::sim::AudioClip;
using platform::sim::LoopbackIdle;
using platform::sim::LoopbackSamples;
using platform::sim::LoopbackSettings;
using platform::sim::LoopbackStep;
using platform::sim::MicSource;
using platform::sim::SimLoopback;
using testing::eventually;
using testing::files_in;
using testing::read_wav_file;
using testing::ScratchDir;

TEST(LoopbackConversion, SixteenBitConversionClampsScalesAndTruncates) {
    struct Case {
        float in;
        int16_t out;
    };
    const Case cases[] = {
        {0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32767},
        {2.5f, 32767},
        {-7.0f, -32767},
        {0.5f, 16383},
        {-0.5f, -16383},
        {1.0f / 32767.0f * 2.9f, 2},
        {-0.7f / 32767.0f, 0},
        {-32768.0f / 32767.0f, -32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},
    };
    for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

WaveFormat format(uint16_t tag, uint16_t bits, uint16_t channels, platform::Guid sub = {}) {
    WaveFormat f;
    f.format_tag = tag;
    f.bits_per_sample = bits;
    f.channels = channels;
    f.samples_per_sec = 44100;
    f.block_align = 1;  // not used: the frame size is computed
    f.sub_format = sub;
    return f;
}

TEST(LoopbackConversion, TheMixFormatGivesTheSampleKind) {
    using platform::kSubtypeIeeeFloat;
    using platform::kSubtypePcm;
    constexpr uint16_t kFloat = platform::kWaveFormatIeeeFloat, kPcm = platform::kWaveFormatPcm,
                       kExt = platform::kWaveFormatExtensible;
    struct Case {
        WaveFormat mix;
        bool is_float;
        size_t frame_bytes;
        CaptureSamples samples;
    };
    const Case cases[] = {
        {format(kFloat, 32, 2), true, 8, CaptureSamples::Float32},
        {format(kExt, 32, 6, kSubtypeIeeeFloat), true, 24, CaptureSamples::Float32},
        {format(kPcm, 16, 1), false, 2, CaptureSamples::Int16},
        {format(kExt, 16, 2, kSubtypePcm), false, 4, CaptureSamples::Int16},
        {format(kPcm, 24, 2), false, 6, CaptureSamples::Unsupported},
        {format(kExt, 32, 2, kSubtypePcm), false, 8, CaptureSamples::Unsupported},
        {format(kFloat, 64, 2), true, 16, CaptureSamples::Unsupported},
        // The float sub-format counts only with the extensible tag; an unknown sub-format is not float.
        {format(kPcm, 32, 2, kSubtypeIeeeFloat), false, 8, CaptureSamples::Unsupported},
        {format(kExt, 32, 2, platform::Guid{0x92, 0, 0x10, {}}), false, 8, CaptureSamples::Unsupported},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto f = capture_format_of(cases[i].mix);
        EXPECT_EQ(f.is_float, cases[i].is_float);
        EXPECT_EQ(f.frame_bytes, cases[i].frame_bytes);
        EXPECT_EQ(f.samples, cases[i].samples);
        EXPECT_EQ(f.rate, 44100u);
    }
}

template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& v) {
    std::vector<std::byte> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

TEST(LoopbackConversion, PacketsBecomeStereoFrames) {
    using F = StereoFrame;
    auto as_format = [](uint16_t tag, uint16_t bits, uint16_t channels) {
        return capture_format_of(format(tag, bits, channels));
    };
    std::vector<F> out;
    // Float: the first two channels; mono on both sides.
    packet_to_stereo(as_format(3, 32, 3), bytes_of<float>({0.1f, 0.2f, 0.9f, -0.3f, -0.4f, 0.9f}), 2, 0, out);
    EXPECT_EQ(out, (std::vector<F>{{0.1f, 0.2f}, {-0.3f, -0.4f}}));
    packet_to_stereo(as_format(3, 32, 1), bytes_of<float>({0.25f, -1.5f}), 2, 0, out);
    EXPECT_EQ(out, (std::vector<F>{{0.25f, 0.25f}, {-1.5f, -1.5f}}));
    // 16-bit: divided by 32767, so -32768 lands slightly below -1.
    packet_to_stereo(as_format(1, 16, 2), bytes_of<int16_t>({32767, -32768}), 1, 0, out);
    EXPECT_EQ(out, (std::vector<F>{{1.0f, -32768.0f / 32767.0f}}));
    EXPECT_EQ(to_pcm16(out[0].right), -32767);
    packet_to_stereo(as_format(1, 16, 1), bytes_of<int16_t>({-16384}), 1, 0, out);
    EXPECT_EQ(out, (std::vector<F>{{-16384.0f / 32767.0f, -16384.0f / 32767.0f}}));
    // The silent flag wins over the bytes; unsupported formats are silence of the packet's length.
    packet_to_stereo(as_format(3, 32, 2), bytes_of<float>({0.5f, 0.5f}), 1, platform::kBufferFlagSilent, out);
    EXPECT_EQ(out, (std::vector<F>{{0, 0}}));
    packet_to_stereo(as_format(1, 24, 2), std::vector<std::byte>(18, std::byte{0x40}), 3, 0, out);
    EXPECT_EQ(out, (std::vector<F>(3)));
    // Discontinuity and timestamp flags change nothing.
    packet_to_stereo(as_format(3, 32, 2), bytes_of<float>({0.5f, -0.5f}), 1,
                     platform::kBufferFlagDataDiscontinuity | platform::kBufferFlagTimestampError, out);
    EXPECT_EQ(out, (std::vector<F>{{0.5f, -0.5f}}));
}

TEST(LoopbackConversion, TheLevelIsSmoothedThreeToSeven) {
    const std::vector<StereoFrame> silent(480), half(480, StereoFrame{0.5f, -0.5f});
    uint64_t level = 1000;
    std::vector<uint64_t> seen;
    for (int i = 0; i < 3; ++i) seen.push_back(level = next_level(level, silent));
    EXPECT_EQ(seen, (std::vector<uint64_t>{700, 490, 343}));
    level = 0;
    seen.clear();
    for (int i = 0; i < 3; ++i) seen.push_back(level = next_level(level, half));
    EXPECT_EQ(seen, (std::vector<uint64_t>{150, 255, 328}));
    EXPECT_EQ(next_level(328, {}), 328u);  // an empty packet leaves it
    const std::vector<StereoFrame> nan(2, StereoFrame{std::numeric_limits<float>::quiet_NaN(), 0});
    EXPECT_EQ(next_level(10, nan), 7u);
}

TEST(SideMicConversion, CompleteFramesGiveTheirFirstTwoSamples) {
    std::vector<int16_t> out;
    // Stereo, 7 samples: 3 frames, the last sample ignored.
    side_mic_samples(std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7}, 2, 2, out);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
    out.clear();
    // Four channels: the first two of every frame.
    side_mic_samples(std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, out);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 5, 6}));
    out.clear();
    // Floats through the 16-bit conversion.
    side_mic_samples(std::vector<float>{0.5f, -2.0f, std::numeric_limits<float>::quiet_NaN()}, 1, 1, out);
    EXPECT_EQ(out, (std::vector<int16_t>{16383, -32767, 0}));
}

// ---- whole captures on the simulated output device ----

AudioClip ramp_clip(uint16_t channels, uint32_t rate, size_t frames) {
    AudioClip c{rate, channels, {}};
    for (size_t f = 0; f < frames; ++f)
        for (uint16_t ch = 0; ch < channels; ++ch)
            c.samples.push_back(static_cast<float>(static_cast<int16_t>(f * 7 + ch * 1000 - 9000)) /
                                32768.0f);
    return c;
}

LoopbackSettings playing(LoopbackSamples samples, uint16_t channels, bool extensible = true) {
    LoopbackSettings s;
    s.samples = samples;
    s.channels = channels;
    s.extensible = extensible;
    s.source = MicSource::of_clip(std::make_shared<AudioClip>(ramp_clip(channels, 48000, 48000)), true);
    return s;
}

struct Captured {
    Result<void> outcome;
    WavSpec spec;
    std::vector<int16_t> samples;
    uint64_t level = 0;
};

// When a capture is stopped, judged by what it has asked of the device; none: at once (a set-up that fails).
using Until = std::function<bool(const platform::sim::LoopbackCalls&)>;

Until packets_read(size_t n) {
    return [n](const platform::sim::LoopbackCalls& c) { return c.packets >= n; };
}

Captured capture(SimLoopback& device, const std::filesystem::path& out, const Until& until = packets_read(3)) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> level{0};
    Result<void> outcome;
    std::thread t([&] { outcome = run_loopback_capture(device, out, stop, level); });
    if (until) {
        EXPECT_TRUE(eventually([&] { return until(device.calls()); }));
    }
    stop = true;
    t.join();
    Captured c{outcome, {}, {}, level.load()};
    if (outcome && std::filesystem::exists(out)) {
        auto w = read_wav_file(out);
        c.spec = w.spec;
        c.samples = std::move(w.samples);
    }
    return c;
}

// A capture in a folder of its own, of a device with these settings.
Captured capture_with(const LoopbackSettings& settings, const Until& until = packets_read(3)) {
    ScratchDir dir{"tw-sysaudio"};
    SimLoopback device(settings);
    return capture(device, dir.path / "main.wav", until);
}

// The expected main-file samples of the ramp's frames from the start, as the device delivers them in its
// format and the capture converts them.
std::vector<int16_t> expected_ramp(LoopbackSamples kind, uint16_t channels, size_t frames) {
    const AudioClip clip = ramp_clip(channels, 48000, frames);
    std::vector<int16_t> out;
    for (size_t f = 0; f < frames; ++f) {
        const float l = clip.samples[f * channels];
        const float r = channels > 1 ? clip.samples[f * channels + 1] : l;
        for (float x : {l, r}) {
            if (kind == LoopbackSamples::I16)
                out.push_back(to_pcm16(static_cast<float>(std::lround(x * 32768.0f)) / 32767.0f));
            else
                out.push_back(to_pcm16(x));
        }
    }
    return out;
}

TEST(LoopbackCapture, WritesWhatPlaysAsSixteenBitStereo) {
    struct Case {
        const char* name;
        LoopbackSettings settings;
    };
    const Case cases[] = {
        {"float32, stereo, extensible", playing(LoopbackSamples::F32, 2)},
        {"float32, stereo, plain float tag", playing(LoopbackSamples::F32, 2, false)},
        {"float32, six channels: the first two", playing(LoopbackSamples::F32, 6)},
        {"float32, mono: the same on both sides", playing(LoopbackSamples::F32, 1)},
        {"int16, stereo, plain PCM tag", playing(LoopbackSamples::I16, 2, false)},
        {"int16, mono, extensible", playing(LoopbackSamples::I16, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = capture_with(c.settings);
        ASSERT_TRUE(got.outcome) << got.outcome.error();
        EXPECT_EQ(got.spec, (WavSpec{2, 48000, 16, false}));
        ASSERT_GE(got.samples.size(), 2u * 480);
        ASSERT_EQ(got.samples.size() % (2 * 480), 0u);  // whole packets of 10 ms
        EXPECT_EQ(got.samples,
                  expected_ramp(c.settings.samples, c.settings.channels, got.samples.size() / 2));
        EXPECT_GT(got.level, 0u);
    }
}

TEST(LoopbackCapture, TheMainFileHasThePlainHeaderWithItsSizes) {
    ScratchDir dir{"tw-sysaudio"};
    SimLoopback device(playing(LoopbackSamples::F32, 2));
    auto got = capture(device, dir.path / "main.wav");
    ASSERT_TRUE(got.outcome);
    const std::string b = testing::file_bytes(dir.path / "main.wav");
    ASSERT_GE(b.size(), 44u);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, b.data() + at, 2);
        return v;
    };
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 2u);
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u32(28), 192000u);
    EXPECT_EQ(u16(32), 4u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(u32(40), b.size() - 44);
    EXPECT_EQ(u32(4), u32(40) + 36);
}

TEST(LoopbackCapture, WhatCannotBeHeardIsSilenceOfTheCapturedLength) {
    struct Case {
        const char* name;
        LoopbackSettings settings;
    };
    LoopbackSettings silent = playing(LoopbackSamples::F32, 2);
    silent.source = MicSource::silence();  // flagged packets whose bytes are not silence
    const Case cases[] = {
        {"24-bit integers", playing(LoopbackSamples::I24, 2)},
        {"32-bit integers", playing(LoopbackSamples::I32, 2)},
        {"64-bit floats", playing(LoopbackSamples::F64, 2)},
        {"8-bit integers", playing(LoopbackSamples::U8, 2)},
        {"packets flagged silent", silent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = capture_with(c.settings);
        ASSERT_TRUE(got.outcome) << got.outcome.error();
        ASSERT_GE(got.samples.size(), 2u * 480);
        EXPECT_EQ(got.samples, std::vector<int16_t>(got.samples.size(), 0));
        EXPECT_EQ(got.level, 0u);
    }
}

TEST(LoopbackCapture, AnEndpointWithNothingPlayingMayDeliverNoPacketsAtAll) {
    LoopbackSettings s = playing(LoopbackSamples::F32, 2);
    s.idle = LoopbackIdle::NoPackets;
    s.playing = false;
    // Several turns that found no packet.
    auto got = capture_with(s, [](const platform::sim::LoopbackCalls& c) { return c.polls >= 3; });
    ASSERT_TRUE(got.outcome);
    EXPECT_EQ(got.spec, (WavSpec{2, 48000, 16, false}));
    EXPECT_TRUE(got.samples.empty());
}

TEST(LoopbackCapture, FailingPacketCallsOnlyCostTheAudio) {
    ScratchDir dir{"tw-sysaudio"};
    SimLoopback device(playing(LoopbackSamples::F32, 2));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> level{0};
    Result<void> outcome;
    std::thread t([&] { outcome = run_loopback_capture(device, dir.path / "main.wav", stop, level); });
    EXPECT_TRUE(eventually([&] { return device.calls().packets >= 2; }));
    device.invalidate();
    // Several turns of failing calls, and the capture goes on until it is stopped.
    EXPECT_TRUE(eventually([&] { return device.calls().refused >= 3; }));
    stop = true;
    t.join();
    EXPECT_TRUE(outcome);
    EXPECT_EQ(device.running_streams(), 0u);
    EXPECT_FALSE(read_wav_file(dir.path / "main.wav").samples.empty());
}

TEST(LoopbackCapture, EachSetUpStepFailsWithItsText) {
    struct Case {
        LoopbackStep step;
        const char* text;
        bool file_left;
    };
    const Case cases[] = {
        {LoopbackStep::Enumerator, "MMDeviceEnumerator creation failed: Class not registered (0x80040154)",
         false},
        {LoopbackStep::Endpoint, "GetDefaultAudioEndpoint failed: Class not registered (0x80040154)", false},
        {LoopbackStep::Activate, "IAudioClient activation failed: Class not registered (0x80040154)", false},
        {LoopbackStep::MixFormat, "GetMixFormat failed: Class not registered (0x80040154)", false},
        {LoopbackStep::Initialize,
         "IAudioClient::Initialize (loopback) failed: Class not registered (0x80040154)", false},
        {LoopbackStep::Service, "GetService(IAudioCaptureClient) failed: Class not registered (0x80040154)",
         false},
        {LoopbackStep::Start, "IAudioClient::Start failed: Class not registered (0x80040154)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScratchDir dir{"tw-sysaudio"};
        SimLoopback device(playing(LoopbackSamples::F32, 2));
        device.fail(c.step, platform::sim::HresultFailure{0x80040154, "Class not registered"});
        auto got = capture(device, dir.path / "main.wav", nullptr);
        ASSERT_FALSE(got.outcome);
        EXPECT_EQ(got.outcome.error(), c.text);
        ASSERT_EQ(std::filesystem::exists(dir.path / "main.wav"), c.file_left);
        // A failed start leaves a finished file without samples.
        if (c.file_left) {
            EXPECT_EQ(testing::file_bytes(dir.path / "main.wav").size(), 44u);
        }
    }
}

// The simulated device's result codes carry the causes the recorders act on (a device gone ends a recording),
// and keep the system's text.
TEST(LoopbackCapture, SimulatedResultCodesCarryTheirCauses) {
    using platform::LoopbackFailure;
    struct Case {
        uint32_t code;
        const char* message;
        LoopbackFailure cause;
        const char* text;
    };
    const Case cases[] = {
        {0x88890010, "", LoopbackFailure::NoSoundServer, "0x88890010"},
        {0x80070490, "Element not found.", LoopbackFailure::NoDevice, "Element not found. (0x80070490)"},
        {0x88890004, "", LoopbackFailure::DeviceGone, "0x88890004"},
        {0x8889000A, "", LoopbackFailure::DeviceBusy, "0x8889000A"},
        {0x88890008, "", LoopbackFailure::FormatRefused, "0x88890008"},
        {0x80070057, "The parameter is incorrect.", LoopbackFailure::BadRequest,
         "The parameter is incorrect. (0x80070057)"},
        {0x88890007, "", LoopbackFailure::OutOfOrder, "0x88890007"},
        {0x80040154, "Class not registered", LoopbackFailure::Other, "Class not registered (0x80040154)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SimLoopback device(playing(LoopbackSamples::F32, 2));
        device.fail(LoopbackStep::Enumerator, platform::sim::HresultFailure{c.code, c.message});
        auto enumerator = device.create_device_enumerator();
        ASSERT_FALSE(enumerator);
        EXPECT_EQ(enumerator.cause(), c.cause);
        EXPECT_EQ(enumerator.error(), c.text);
        EXPECT_EQ(device.describe(platform::LoopbackSetUp::Enumerator, enumerator.failure()),
                  std::string("MMDeviceEnumerator creation failed: ") + c.text);
    }
}

TEST(LoopbackCapture, SetUpTextsWithoutASystemMessageCarryTheCodeAlone) {
    ScratchDir dir{"tw-sysaudio"};
    SimLoopback device(playing(LoopbackSamples::F32, 2));
    device.fail(LoopbackStep::Initialize, platform::sim::HresultFailure{0x88890008, ""});
    EXPECT_EQ(capture(device, dir.path / "main.wav", nullptr).outcome.error(),
              "IAudioClient::Initialize (loopback) failed: 0x88890008");

    LoopbackSettings absent;
    absent.present = false;
    SimLoopback none(absent);
    EXPECT_EQ(capture(none, dir.path / "main.wav", nullptr).outcome.error(),
              "GetDefaultAudioEndpoint failed: Element not found. (0x80070490)");

    SimLoopback device2(playing(LoopbackSamples::F32, 2));
    auto unwritable = capture(device2, dir.path / "no-such-folder" / "main.wav", nullptr);
    ASSERT_FALSE(unwritable.outcome);
    EXPECT_TRUE(unwritable.outcome.error().starts_with("Failed to create WAV file: "))
        << unwritable.outcome.error();
    EXPECT_EQ(device2.running_streams(), 0u);
}

// ---- the side microphone on the simulated microphone ----

struct MicRun {
    std::shared_ptr<platform::sim::SimMicrophone> mic;
    platform::sim::SimAudioHost host;
    explicit MicRun(platform::sim::MicrophoneSettings s)
        : mic(std::make_shared<platform::sim::SimMicrophone>(std::move(s))), host(mic) {}
    // Records what the microphone is fed, in buffers of 10 ms, once its stream plays; nothing fed: stops at once.
    void record(const std::filesystem::path& path, size_t buffers = 0) {
        std::atomic<bool> stop{false};
        std::thread t([&] { run_side_mic_recording(host, path, stop); });
        if (buffers > 0) {
            const bool playing = eventually([&] { return mic->playing_streams() == 1; });
            EXPECT_TRUE(playing);
            const size_t frames = mic->settings().config.sample_rate / 100;
            for (size_t i = 0; playing && i < buffers; ++i) EXPECT_EQ(mic->feed(frames), 1u);
        }
        stop = true;
        t.join();
    }
};

platform::sim::MicrophoneSettings mic_settings(uint16_t channels, uint32_t rate,
                                               platform::SampleFormat format, MicSource source) {
    platform::sim::MicrophoneSettings s;
    s.config = {channels, rate, format};
    s.source = std::move(source);
    s.pacing = platform::sim::Pacing::Manual;
    return s;
}

TEST(SideMic, RecordsUpToTwoChannelsAtTheDeviceRate) {
    struct Case {
        const char* name;
        uint16_t channels;
        platform::SampleFormat format;
        uint16_t file_channels;
    };
    const Case cases[] = {
        {"mono F32", 1, platform::SampleFormat::F32, 1},
        {"stereo I16", 2, platform::SampleFormat::I16, 2},
        {"four channels F32", 4, platform::SampleFormat::F32, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir{"tw-sysaudio"};
        AudioClip clip = ramp_clip(c.channels, 16000, 16000);
        MicRun run(mic_settings(c.channels, 16000, c.format,
                                MicSource::of_clip(std::make_shared<AudioClip>(clip), true)));
        run.record(dir.path / "a.mic.wav", 10);
        auto got = read_wav_file(dir.path / "a.mic.wav");
        EXPECT_EQ(got.spec, (WavSpec{c.file_channels, 16000, 16, false}));
        const size_t frames = got.samples.size() / c.file_channels;
        ASSERT_EQ(frames, 1600u);
        for (size_t f = 0; f < frames; ++f)
            for (uint16_t ch = 0; ch < c.file_channels; ++ch) {
                const float x = clip.samples[f * c.channels + ch];
                const int16_t want = c.format == platform::SampleFormat::I16
                                         ? static_cast<int16_t>(std::lround(x * 32768.0f))
                                         : to_pcm16(x);
                ASSERT_EQ(got.samples[f * c.file_channels + ch], want) << f << "/" << ch;
            }
        EXPECT_EQ(run.mic->open_streams(), 0u);
    }
}

TEST(SideMic, AMissingOrUnusableMicrophoneOnlyShapesTheSideFile) {
    ScratchDir dir{"tw-sysaudio"};
    auto tone = MicSource::tone(440, 0.5);
    {
        MicRun run(mic_settings(1, 48000, platform::SampleFormat::F32, tone));
        run.mic->unplug();
        run.record(dir.path / "unplugged.mic.wav");
    }
    {
        MicRun run(mic_settings(1, 48000, platform::SampleFormat::F32, tone));
        run.mic->fail_config(platform::kStreamTypeUnsupported);
        run.record(dir.path / "no-config.mic.wav");
    }
    {
        MicRun run(mic_settings(1, 48000, platform::SampleFormat::U16, tone));
        run.record(dir.path / "u16.mic.wav");
    }
    {
        MicRun run(mic_settings(2, 44100, platform::SampleFormat::I16, tone));
        run.mic->fail_build(platform::kStreamConfigUnsupported);
        run.record(dir.path / "no-build.mic.wav");
    }
    {
        MicRun run(mic_settings(2, 44100, platform::SampleFormat::I16, tone));
        run.mic->fail_play(platform::kStreamDeviceGone);
        run.record(dir.path / "no-play.mic.wav");
    }
    // No file without a device or its configuration; a header without samples otherwise.
    EXPECT_EQ(files_in(dir.path),
              (std::vector<std::string>{"no-build.mic.wav", "no-play.mic.wav", "u16.mic.wav"}));
    EXPECT_EQ(read_wav_file(dir.path / "u16.mic.wav").spec, (WavSpec{1, 48000, 16, false}));
    EXPECT_TRUE(read_wav_file(dir.path / "u16.mic.wav").samples.empty());
    EXPECT_EQ(read_wav_file(dir.path / "no-build.mic.wav").spec, (WavSpec{2, 44100, 16, false}));
    EXPECT_TRUE(read_wav_file(dir.path / "no-play.mic.wav").samples.empty());
}

}  // namespace
}  // namespace tw::recording
