// The screen recording's audio pipeline: the mono mix of both sample formats, the linear resampler's counts and
// bounds, the two-second buffer, the 16-bit conversion, the sender's pacing on a manual clock (silence when the
// microphone gives nothing, the delay behind the clock, the last wake-up after the stop, the end after a refused
// send), the reading of a microphone by its timeline, and the microphone against the picture in a whole
// recording whose microphone delivers late.
#include "recording/screen_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>
#include <thread>

#include "sim/manual_clock.hpp"
#include "sim/microphone.hpp"
#include "support/mic_sync.hpp"
#include "support/scratch_dir.hpp"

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
    std::vector<uint8_t> first;  // the first send's bytes
    int refuse_after = -1;
    std::thread thread;

    void run(uint32_t rate) {
        thread = std::thread([this, rate] {
            run_screen_audio_sender(clock, rate, stop, buffer, [this](std::span<const uint8_t> b) -> Result<void> {
                if (sends.empty()) first.assign(b.begin(), b.end());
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
    // Nothing is due while the clock is within the delay of the start; then 4800 frames a period, 200 ms behind
    // the clock; the wake-up after the stop sends everything up to the stop: six periods in all.
    EXPECT_EQ(s.sends, (std::vector<size_t>{4800, 4800, 4800, 14400}));
}

TEST(ScreenAudio, SenderTakesTheMicrophoneFirstAndEndsWhenTheEncoderRefuses) {
    Sender s;
    std::vector<float> mic(1000, 0.5f);
    // Taken from the sender's start on: the buffer's last sample arrives 1000 samples after it.
    if (auto q = s.buffer.lock()) (*q)->model = ArrivalModel(44100);
    append_screen_mic_samples(s.buffer, mic, 96000,
                              s.clock.now() + std::chrono::duration_cast<platform::Clock::duration>(
                                                  std::chrono::duration<double>(1000.0 / 44100)));
    s.refuse_after = 1;
    s.run(44100);
    for (int i = 0; i < 4; ++i) s.tick();
    s.thread.join();  // the second send was refused: the sender ended by itself
    EXPECT_EQ(s.sends, (std::vector<size_t>{4410, 4410}));
    ASSERT_EQ(s.first.size(), 4410u * 4);
    auto frame = [&](size_t i) { return static_cast<int16_t>(s.first[4 * i] | s.first[4 * i + 1] << 8); };
    EXPECT_EQ(frame(0), 16383);
    EXPECT_EQ(frame(998), 16383);
    EXPECT_EQ(frame(1001), 0);  // then silence
    auto q = s.buffer.lock();
    EXPECT_TRUE((*q)->samples.empty());
}

// A reader of a stream whose buffers arrive as a device's would, against where the stream really was: the
// distance stays within the smallest lateness the buffers showed (for the jitter below 17 ms: a buffer also
// waits for the one ahead of it), and nothing is silent while the buffers come in time.
TEST(ScreenAudio, AReaderFollowsTheStreamsTimelineNotItsArrivals) {
    using namespace std::chrono;
    struct Case {
        const char* what;
        double ppm;                              // the device's clock against the steady one
        std::function<milliseconds(int)> late;   // how late buffer b arrives
        std::optional<int> lost_at;              // 200 ms of samples lost after this buffer
        double worst_ms;                         // the reader's largest distance from the stream, after 2 s
    };
    auto jitter = [](int b) { return milliseconds(10 + (b * 7919) % 31); };  // 10 to 40 ms
    const Case cases[] = {
        {"on time", 0, [](int) { return milliseconds(0); }, {}, 0.1},
        {"10 to 40 ms late", 0, jitter, {}, 17.1},
        {"a device 500 ppm fast", 500, jitter, {}, 17.5},
        // The envelope remembers 10 s: a slow device's timeline moves later by 5 ms meanwhile.
        {"a device 500 ppm slow", -500, jitter, {}, 22.5},
        {"one buffer in 50 held back 150 ms", 0, [](int b) { return milliseconds(b % 50 == 0 ? 150 : 0); }, {}, 0.1},
        {"200 ms lost at 3 s", 0, [](int) { return milliseconds(0); }, 300, 0.1},
    };
    constexpr uint32_t rate = 48000;
    for (const auto& c : cases) {
        TimedSamples stream;
        stream.model = ArrivalModel(rate);
        TimedReader reader;
        std::vector<float> out;
        const platform::Clock::time_point origin{};
        const double period = 0.010 / (1.0 + c.ppm / 1e6);  // seconds of steady time per buffer of 480
        // Buffer b is taken from origin + b × period (+ 200 ms once samples were lost) and arrives late.
        auto taken = [&](int b) {
            return origin + duration_cast<nanoseconds>(duration<double>(b * period)) +
                   (c.lost_at && b > *c.lost_at ? milliseconds(200) : milliseconds(0));
        };
        // In order, as a device hands them over: a buffer waits for the one ahead of it.
        std::vector<platform::Clock::time_point> arrivals;
        for (int b = 0; b < 2000; ++b)
            arrivals.push_back(std::max(b ? arrivals.back() : origin, taken(b + 1) + c.late(b)));
        size_t next = 0;
        uint64_t sent = 0, silent = 0;
        double worst = 0;
        const std::vector<float> ones(480, 1.0f);
        for (auto now = origin + milliseconds(100); now < origin + seconds(19); now += milliseconds(100)) {
            while (next < arrivals.size() && arrivals[next] <= now) stream.push(ones, arrivals[next++]);
            const auto from = origin + duration_cast<nanoseconds>(duration<double>(double(sent) / rate));
            const double behind = duration<double>(now - milliseconds(200) - origin).count();
            const auto due = behind > 0 ? static_cast<uint64_t>(behind * rate) : 0;
            if (due <= sent) continue;
            out.clear();
            reader.read(stream, from, rate, due - sent, out);
            sent = due;
            const bool settled = from > origin + seconds(2) &&
                                 !(c.lost_at && from > taken(*c.lost_at) && from < taken(*c.lost_at) + seconds(3));
            if (!settled || !reader.position()) continue;
            silent += static_cast<uint64_t>(std::count(out.begin(), out.end(), 0.0f));
            // Where the stream really was at the next instant to read.
            const auto at = origin + duration_cast<nanoseconds>(duration<double>(double(sent) / rate));
            double truth = duration<double>(at - origin).count() / period * 480;
            if (c.lost_at && at > taken(*c.lost_at + 1)) truth -= 0.2 / period * 480;
            worst = std::max(worst, std::abs(*reader.position() - truth) / rate * 1000);
        }
        EXPECT_EQ(silent, 0u) << c.what;
        EXPECT_LE(worst, c.worst_ms) << c.what;
    }
}

// A whole screen recording with a microphone that delivers late: every click lies within a video frame of
// where the picture says it was taken, nothing is silent while the buffers come with a device's usual jitter,
// a stall longer than the delay costs only its own sound, and a microphone that stops leaves silence while the
// track goes on with the clock.
TEST(ScreenAudio, TheMicrophoneStaysWithThePictureWhenItDeliversLate) {
    using namespace std::chrono;
    testing::ScratchDir dir;
    const auto file = dir.path / "late.mp4";
    testing::ManualScreenRecording run;
    // 10 to 40 ms late; the buffers taken from 3.0 to 3.3 s come only at 3.6 s.
    run.lateness = [](uint64_t b) {
        if (b >= 300 && b < 330) return milliseconds(3600) - milliseconds(10) * static_cast<int64_t>(b + 1);
        return milliseconds(10 + static_cast<int64_t>(b * 7919 % 31));
    };
    run.silent_after = seconds(7);
    ASSERT_EQ(run.run(file, seconds(9)), std::nullopt);
    const auto sound = testing::decoded_sound(file);
    // The clicks: taken every second from the microphone's first sample, 20 ms before the first picture; the
    // one taken at 3 s is in the stall.
    const auto clicks = testing::click_errors(testing::click_onsets(sound), -0.020, 6.9, 0.0,
                                              [](double due) { return due > 2.9 && due < 3.4; });
    EXPECT_EQ(clicks.missing, 0u);
    EXPECT_EQ(clicks.errors.size(), 5u);
    EXPECT_LE(clicks.worst(), 1.0 / 30) << "the clicks' errors:" << clicks.text();
    // No gap but the stall's; silence once the microphone stopped; the track as long as the recording.
    for (const auto& gap : testing::silent_gaps(sound, 0.3, 6.9))
        EXPECT_TRUE(gap.at > 2.9 && gap.at + gap.length < 3.7) << gap.at << " s, " << gap.length * 1000 << " ms";
    const auto after = testing::silent_gaps(sound, 7.3, 8.8);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_GT(after[0].length, 1.4);
    EXPECT_GE(static_cast<double>(sound.samples.size()) / testing::kClickRate, 8.9);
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

TEST(ScreenAudio, AMicrophoneThatCannotBeUsedOnlySilencesTheTrack) {
    struct Case {
        const char* what;
        std::function<void(platform::sim::SimMicrophone&)> arrange;
        std::string logged;
    };
    const Case cases[] = {
        {"build", [](auto& m) { m.fail_build(platform::kStreamConfigUnsupported); },
         "[ScreenRecord Windows] mic stream build failed \u2014 recording will be silent\n"},
        {"play", [](auto& m) { m.fail_play(platform::kStreamDeviceGone); },
         "[ScreenRecord Windows] mic stream play failed \u2014 recording will be silent\n"},
        {"configuration", [](auto& m) { m.fail_config(platform::kStreamTypeUnsupported); }, ""},
        {"unplugged", [](auto& m) { m.unplug(); }, ""},
    };
    for (const auto& c : cases) {
        auto mic = std::make_shared<platform::sim::SimMicrophone>();
        platform::sim::SimAudioHost host(mic);
        c.arrange(*mic);
        ScreenMicBuffer buffer;
        std::atomic<bool> stop{false};
        ::testing::internal::CaptureStderr();
        run_screen_mic_stream(host, stop, 48000, buffer);  // returns at once: the thread ends early
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged) << c.what;
    }
}

TEST(ScreenAudio, StreamErrorsAreLoggedAndTheStreamGoesOn) {
    platform::sim::MicrophoneSettings m;
    m.pacing = platform::sim::Pacing::Manual;
    auto mic = std::make_shared<platform::sim::SimMicrophone>(m);
    platform::sim::SimAudioHost host(mic);
    ScreenMicBuffer buffer;
    std::atomic<bool> stop{false};
    std::thread t([&] { run_screen_mic_stream(host, stop, 48000, buffer); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (mic->playing_streams() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(mic->raise_error("buffer overrun"), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ScreenRecord Windows] mic stream error: buffer overrun\n");
    ASSERT_EQ(mic->feed(480), 1u);
    stop = true;
    t.join();
    auto q = buffer.lock();
    EXPECT_EQ((*q)->samples.size(), 480u);
}

}  // namespace
}  // namespace tw::recording
