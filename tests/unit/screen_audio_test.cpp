// The screen recording's audio pipeline: the mono mix of both sample formats, the linear resampler's counts and
// bounds, the two-second buffer, the 16-bit conversion, and the sender's pacing on a manual clock (silence
// when the microphone gives nothing, the last wake-up after the stop, the end after a refused send).
#include "recording/screen_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

#include "sim/manual_clock.hpp"
#include "sim/microphone.hpp"

namespace tw::recording {
namespace {

using namespace std::chrono_literals;

TEST(ScreenAudio, MixesFramesToMono) {
    const std::vector<float> stereo = {0.8f, 0.4f};
    EXPECT_FLOAT_EQ(screen_mic_mono(std::span<const float>(stereo), 2)[0], 0.6f);
    const std::vector<int16_t> lows = {-32768, -32768};
    EXPECT_EQ(screen_mic_mono(std::span<const int16_t>(lows), 2)[0], -1.0f);
    const std::vector<int16_t> high = {32767};
    EXPECT_EQ(screen_mic_mono(std::span<const int16_t>(high), 1)[0], 1.0f);
    const std::vector<float> five = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
    const auto mono = screen_mic_mono(std::span<const float>(five), 2);
    ASSERT_EQ(mono.size(), 2u);  // the fifth sample is dropped
    EXPECT_FLOAT_EQ(mono[1], 0.6f);
}

TEST(ScreenAudio, ResamplerCountsAndCarriesItsTail) {
    ScreenMicResampler same(48000, 48000, 1);
    const std::vector<float> ramp = {0.1f, 0.2f, 0.3f};
    EXPECT_EQ(same.convert(ramp), ramp);

    ScreenMicResampler down(48000, 44100, 1);
    EXPECT_EQ(down.limit, 96000u);
    std::vector<float> buffer(480);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::sin(static_cast<float>(i) * 0.01f);
    EXPECT_EQ(down.convert(buffer).size(), 441u);
    EXPECT_GT(down.position, 0.0);
    EXPECT_LT(down.position, 2.0);
    EXPECT_LE(down.pending.size(), 2u);
    size_t total = 441;
    for (int i = 1; i < 100; ++i) total += down.convert(buffer).size();
    EXPECT_NEAR(static_cast<double>(total), 44100.0, 1.0);  // 48000 samples in, 44100 out

    ScreenMicResampler up(44100, 48000, 1);
    std::vector<float> in(441);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 7) / 7.0f;
    const auto out = up.convert(in);
    EXPECT_GT(out.size(), in.size());
    for (size_t k = 0; k < out.size(); ++k) {
        const double pos = static_cast<double>(k) * up.step;
        const auto i = static_cast<size_t>(pos);
        EXPECT_GE(out[k], std::min(in[i], in[i + 1]) - 1e-6f) << k;
        EXPECT_LE(out[k], std::max(in[i], in[i + 1]) + 1e-6f) << k;
    }
}

TEST(ScreenAudio, BufferKeepsTheNewestTwoSecondsAfterAStall) {
    ScreenMicBuffer buffer;
    ScreenMicResampler r(48000, 48000, 1);
    std::vector<float> chunk(480);
    // 2.5 s of 10 ms buffers, numbered so the survivors can be told apart.
    for (int b = 0; b < 250; ++b) {
        std::fill(chunk.begin(), chunk.end(), static_cast<float>(b));
        push_screen_mic_samples(r, chunk, buffer);
    }
    auto q = buffer.lock();
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)->samples.size(), 96000u);
    EXPECT_EQ((*q)->samples.front(), 50.0f);
    EXPECT_EQ((*q)->samples.back(), 249.0f);
}

TEST(ScreenAudio, SamplesBecomeSixteenBitStereo) {
    const std::vector<float> in = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, std::nanf("")};
    std::vector<uint8_t> bytes = {9, 9, 9};
    screen_audio_bytes(in, bytes);
    ASSERT_EQ(bytes.size(), in.size() * 4);
    const int16_t expected[] = {32767, -32767, 16383, -16383, 32767, 0};
    for (size_t i = 0; i < in.size(); ++i) {
        const auto left = static_cast<int16_t>(bytes[4 * i] | bytes[4 * i + 1] << 8);
        const auto right = static_cast<int16_t>(bytes[4 * i + 2] | bytes[4 * i + 3] << 8);
        EXPECT_EQ(left, expected[i]) << i;
        EXPECT_EQ(right, expected[i]) << i;
    }
    EXPECT_EQ(screen_audio_frames_due(100ms, 48000), 4800u);
    EXPECT_EQ(screen_audio_frames_due(-5ms, 48000), 0u);
    EXPECT_EQ(screen_audio_frames_due(std::chrono::nanoseconds(22675), 44100), 0u);  // 0.99995 of a frame
}

struct Sender {
    platform::sim::ManualClock clock;
    ScreenMicBuffer buffer;
    std::atomic<bool> stop{false};
    std::vector<size_t> sends;  // frames per send
    int refuse_after = -1;
    std::thread thread;

    void run(uint32_t rate) {
        thread = std::thread([this, rate] {
            run_screen_audio_sender(clock, rate, stop, buffer, [this](std::span<const uint8_t> b) -> Result<void> {
                sends.push_back(b.size() / 4);
                if (refuse_after >= 0 && static_cast<int>(sends.size()) > refuse_after) return err("worker stopped");
                return {};
            });
        });
    }
    // Waits until the sender sleeps its next period, then moves the clock on by one period.
    void tick() {
        asleep();
        clock.advance(kScreenAudioPeriod);
    }
    void asleep() { ASSERT_TRUE(clock.wait_for_sleepers_until(clock.now() + kScreenAudioPeriod, 1, 10s)); }
};

TEST(ScreenAudio, SenderFollowsTheClockWithSilenceAndSendsOnceMoreAfterTheStop) {
    Sender s;
    s.run(48000);
    for (int i = 0; i < 5; ++i) s.tick();
    s.asleep();
    s.stop = true;
    s.clock.advance(kScreenAudioPeriod);
    s.thread.join();
    // Nothing is due at the very start; then 4800 frames for each of the six periods.
    EXPECT_EQ(s.sends, (std::vector<size_t>(6, 4800)));
}

TEST(ScreenAudio, SenderTakesTheMicrophoneFirstAndEndsWhenTheEncoderRefuses) {
    Sender s;
    std::vector<float> mic(1000, 0.5f);
    append_screen_mic_samples(s.buffer, mic, 96000);
    s.refuse_after = 1;
    s.run(44100);
    s.tick();
    s.tick();
    s.thread.join();  // the second send was refused: the sender ended by itself
    EXPECT_EQ(s.sends, (std::vector<size_t>{4410, 4410}));
    auto q = s.buffer.lock();
    EXPECT_TRUE((*q)->samples.empty());
}

TEST(ScreenAudio, MicrophoneStreamFillsTheBufferAtTheTargetRate) {
    platform::sim::MicrophoneSettings m;
    m.config = {2, 48000, platform::SampleFormat::I16};
    m.source = platform::sim::MicSource::tone(440, 0.5);
    m.pacing = platform::sim::Pacing::Manual;
    auto mic = std::make_shared<platform::sim::SimMicrophone>(m);
    platform::sim::SimAudioHost host(mic);
    ScreenMicBuffer buffer;
    std::atomic<bool> stop{false};
    std::thread t([&] { run_screen_mic_stream(host, stop, 44100, buffer); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (mic->playing_streams() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(mic->feed(4800), 1u);
    ASSERT_EQ(mic->feed(4800), 1u);
    stop = true;
    t.join();
    auto q = buffer.lock();
    EXPECT_NEAR(static_cast<double>((*q)->samples.size()), 8820.0, 2.0);
}

}  // namespace
}  // namespace tw::recording
