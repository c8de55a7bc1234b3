// The meeting-window video on the simulated desktop with the real MP4 encoder: the meeting window captured at
// its size rounded down to even, the display when the window path fails (the window's encoder released before
// the display's is created for the same file), the loopback audio in the same file, and a failed start that
// leaves no encoder behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "recording/meeting_video.hpp"
#include "sim/frame_pattern.hpp"
#include "sim/world.hpp"
#include "support/media_probe.hpp"
#include "support/mic_sync.hpp"
#include "support/scratch_dir.hpp"
#include "support/tone.hpp"

namespace tw::recording {
namespace {

using nlohmann::json;
using platform::sim::Bgra;

bool near_colour(Bgra a, Bgra b, int tolerance = 24) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

// Encoders that count how many of them are alive when the next is created.
class CountingEncoders : public platform::EncoderFactory {
public:
    explicit CountingEncoders(std::shared_ptr<platform::EncoderFactory> inner) : inner_(std::move(inner)) {}
    Result<std::unique_ptr<platform::MediaEncoder>> create(const platform::VideoSettings& video,
                                                           const platform::AudioSettings& audio,
                                                           platform::ContainerFormat container,
                                                           const std::filesystem::path& path) override {
        alive_at_create.push_back(alive->load());
        sizes.emplace_back(video.width, video.height);
        auto made = inner_->create(video, audio, container, path);
        if (!made) return made;
        return std::unique_ptr<platform::MediaEncoder>(std::make_unique<Counted>(std::move(*made), alive));
    }
    std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);
    std::vector<int> alive_at_create;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;

private:
    class Counted : public platform::MediaEncoder {
    public:
        Counted(std::unique_ptr<platform::MediaEncoder> e, std::shared_ptr<std::atomic<int>> alive)
            : e_(std::move(e)), alive_(std::move(alive)) {
            ++*alive_;
        }
        ~Counted() override { --*alive_; }
        Result<void> send_frame(const platform::CaptureFrame& f) override { return e_->send_frame(f); }
        Result<void> send_frame_buffer(std::span<const std::byte> b, std::optional<int64_t> t) override {
            return e_->send_frame_buffer(b, t);
        }
        Result<void> send_audio_buffer(std::span<const std::byte> s) override { return e_->send_audio_buffer(s); }
        Result<void> finish() override { return e_->finish(); }
        platform::EncoderStats stats() const override { return e_->stats(); }

    private:
        std::unique_ptr<platform::MediaEncoder> e_;
        std::shared_ptr<std::atomic<int>> alive_;
    };
    std::shared_ptr<platform::EncoderFactory> inner_;
};

// The capture layer, refusing window captures when told to.
class Capture : public platform::ScreenCapture {
public:
    explicit Capture(std::shared_ptr<platform::ScreenCapture> inner) : inner_(std::move(inner)) {}
    platform::CaptureSupport& support() override { return inner_->support(); }
    Result<platform::CaptureHandle> start(const platform::CaptureSettings& s,
                                          platform::FrameHandlerFactory make) override {
        if (refuse_windows && s.item.kind == platform::CaptureItem::Kind::Window)
            return err("Failed to convert WindowInfo to GraphicsCaptureItem");
        if (refuse_monitors && s.item.kind == platform::CaptureItem::Kind::Monitor) return err("Failed to join thread");
        return inner_->start(s, std::move(make));
    }
    bool refuse_windows = false, refuse_monitors = false;

private:
    std::shared_ptr<platform::ScreenCapture> inner_;
};

constexpr const char* kMeeting = R"({
  "monitors": [{"name": "\\\\.\\DISPLAY1", "width": 1280, "height": 720, "primary": true, "color": "#336699"}],
  "windows": [{"title": "Zoom Meeting", "class": "ZPContentViewWndClass", "process": "Zoom.exe", "pid": 30,
               "rect": [100, 100, 741, 581], "color": "#CC8800"}],
  "capture": {"pacing": "manual"}})";

struct MeetingVideoTest : ::testing::Test {
    testing::ScratchDir dir{"tw-meeting-video"};
    platform::sim::World world = *platform::sim::parse_world(json::parse(kMeeting));
    CountingEncoders encoders{world.encoders};
    Capture capture{world.capture};
    MeetingVideoTest() { (void)world.services(); }  // attaches the capture to the desktop
    MeetingVideoDevices devices() { return {capture, encoders, *world.monitors, *world.windows}; }
    std::filesystem::path video() const { return dir.path / "system_audio_20250314_093005.mp4"; }

    // 15 frames and one second of a 440 Hz tone, then the end of the recording.
    void record(platform::CaptureHandle& handle) {
        ASSERT_TRUE(world.capture->deliver_frames(15));
        std::vector<int16_t> tone(48000 * 2);
        for (size_t i = 0; i < 48000; ++i)
            tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
        (void)send_meeting_audio(tone);
        std::atomic<bool> active{true};
        (void)end_meeting_video(handle, active);
        EXPECT_TRUE(active);
        auto slot = meeting_video_encoder().lock();
        ASSERT_TRUE(slot);
        EXPECT_EQ(**slot, nullptr);
    }

    // The marker colour of the first decoded frame.
    std::optional<Bgra> first_marker(uint32_t w, uint32_t h) {
        auto pictures = testing::decode_video(video(), w, h);
        if (pictures.empty()) return std::nullopt;
        return platform::sim::read_marker(pictures[0].data(), w, h, w * 4);
    }
};

TEST_F(MeetingVideoTest, TheMeetingWindowAtItsEvenSizeWithTheAudio) {
    auto handle = start_meeting_video_capture(devices(), video(), 48000);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(encoders.sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}}));
    EXPECT_EQ(world.capture->last_settings()->item.kind, platform::CaptureItem::Kind::Window);
    record(*handle);
    auto probe = testing::probe_media(video());
    auto v = testing::media_stream(probe, "video");
    ASSERT_TRUE(v.is_object()) << probe;
    EXPECT_EQ(v["width"], 640);
    EXPECT_EQ(v["height"], 480);
    auto a = testing::media_stream(probe, "audio");
    ASSERT_TRUE(a.is_object()) << probe;
    EXPECT_EQ(a["channels"], 2);
    EXPECT_EQ(a["sample_rate"], "48000");
    auto marker = first_marker(640, 480);
    ASSERT_TRUE(marker);
    EXPECT_TRUE(near_colour(*marker, 0xFFCC8800)) << std::hex << *marker;
}

TEST_F(MeetingVideoTest, TheDisplayWhenTheWindowCaptureFails) {
    capture.refuse_windows = true;
    auto handle = start_meeting_video_capture(devices(), video(), 48000);
    ASSERT_TRUE(handle) << handle.error();
    // The window's encoder was released before the display's was made for the same file.
    EXPECT_EQ(encoders.sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}, {1280, 720}}));
    EXPECT_EQ(encoders.alive_at_create, (std::vector<int>{0, 0}));
    EXPECT_EQ(world.capture->last_settings()->item.kind, platform::CaptureItem::Kind::Monitor);
    record(*handle);
    auto v = testing::media_stream(testing::probe_media(video()), "video");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v["width"], 1280);
    // The display's first tile lies outside the window: the display's colour.
    auto marker = first_marker(1280, 720);
    ASSERT_TRUE(marker);
    EXPECT_TRUE(near_colour(*marker, 0xFF336699)) << std::hex << *marker;
}

TEST(MeetingVideoDisplay, ADisplayOfOddSizeIsRecordedAtItsEvenSize) {
    testing::ScratchDir dir{"tw-meeting-odd"};
    platform::sim::World world = *platform::sim::parse_world(json::parse(R"({
      "monitors": [{"name": "\\\\.\\DISPLAY1", "width": 1365, "height": 767, "primary": true}],
      "capture": {"pacing": "manual"}})"));
    (void)world.services();
    CountingEncoders encoders{world.encoders};
    const auto video = dir.path / "system_audio_20250314_093005.mp4";
    auto handle = start_meeting_video_capture({*world.capture, encoders, *world.monitors, *world.windows},
                                              video, 48000);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(encoders.sizes, (std::vector<std::pair<uint32_t, uint32_t>>{{1364, 766}}));
    ASSERT_TRUE(world.capture->deliver_frames(5));
    std::atomic<bool> active{true};
    auto ended = end_meeting_video(*handle, active);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_TRUE(active);
    auto v = testing::media_stream(testing::probe_media(video), "video");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v["width"], 1364);
    EXPECT_EQ(v["height"], 766);
}

TEST_F(MeetingVideoTest, AFailedStartLeavesNoEncoderInTheSlot) {
    capture.refuse_windows = capture.refuse_monitors = true;
    auto handle = start_meeting_video_capture(devices(), video(), 48000);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), "start capture: Failed to join thread");
    EXPECT_EQ(*encoders.alive, 0);
    // The recording goes on without video: no file of it is left.
    EXPECT_FALSE(std::filesystem::exists(video()));
    auto slot = meeting_video_encoder().lock();
    ASSERT_TRUE(slot);
    EXPECT_EQ(**slot, nullptr);
}

// A meeting recorded in real time whose microphone delivers up to 40 ms late on a clock 200 ppm slow: every
// click lies within a video frame of where the picture says it was taken, and the hum has no gap.
TEST(MeetingVideoSync, TheMicrophoneStaysWithThePicture) {
    testing::ScratchDir dir{"tw-meeting-sync"};
    testing::MeetingRecording run;
    run.clock_ppm = -200;
    auto made = run.run(dir.path, std::chrono::milliseconds(6500));
    ASSERT_TRUE(std::holds_alternative<testing::MeetingRecording::Made>(made)) << std::get<std::string>(made);
    const auto& m = std::get<testing::MeetingRecording::Made>(made);
    const auto sound = testing::decoded_sound(m.video);
    const auto clicks = testing::click_errors(testing::click_onsets(sound), m.first_click,
                                              static_cast<double>(sound.samples.size()) / testing::kClickRate - 0.6,
                                              run.clock_ppm);
    EXPECT_EQ(clicks.missing, 0u);
    EXPECT_GE(clicks.errors.size(), 4u);
    EXPECT_LE(clicks.worst(), 1.0 / 30) << "the clicks' errors:" << clicks.text();
    // Up to 0.6 s before the end: the microphone's last buffers may come after the stop. From 0.3 s after the
    // first click, and never in the track's first 0.3 s (the encoder's first audio frame: on a loaded machine
    // the microphone's first click may come before the first picture).
    const double end = static_cast<double>(sound.samples.size()) / testing::kClickRate + sound.offset - 0.6;
    for (const auto& gap : testing::silent_gaps(sound, std::max(m.first_click, 0.0) + 0.3, end))
        ADD_FAILURE() << "a gap at " << gap.at << " s of " << gap.length * 1000 << " ms";
}

// The same meeting with an encoder too slow for real time (100 ms a frame) and the computer playing a 440 Hz
// tone: the encoder drops two frames of three, spread out, and counts them; both sounds are whole from start
// to end and the microphone's clicks stay within a frame of the picture.
TEST(MeetingVideoSync, AStarvedEncoderKeepsBothSoundsWholeAndWithThePicture) {
    testing::ScratchDir dir{"tw-meeting-starved"};
    testing::MeetingRecording run;
    run.loopback_source = R"({"tone_hz": 440, "amplitude": 0.1})";
    run.encoder = R"({"slow_frame_ms": 100})";
    auto made = run.run(dir.path, std::chrono::milliseconds(6500));
    ASSERT_TRUE(std::holds_alternative<testing::MeetingRecording::Made>(made)) << std::get<std::string>(made);
    const auto& m = std::get<testing::MeetingRecording::Made>(made);
    EXPECT_GT(m.frames_dropped, 60u);

    const auto sound = testing::decoded_sound(m.video);
    const double end = static_cast<double>(sound.samples.size()) / testing::kClickRate + sound.offset - 0.6;
    const auto clicks = testing::click_errors(testing::click_onsets(sound), m.first_click, end);
    EXPECT_EQ(clicks.missing, 0u);
    EXPECT_GE(clicks.errors.size(), 4u);
    EXPECT_LE(clicks.worst(), 1.0 / 30) << "the clicks' errors:" << clicks.text();
    // Every quarter second holds both, the computer's tone and the microphone's hum, at the level each has
    // throughout (a gap would lower its quarter's; `amplitude_near` allows for a reader taking up an offset).
    // The last second is left out: at the stop, sound that had not reached the loopback thread yet is silence.
    const auto level = [](const std::vector<float>& q, double hz) {
        return testing::amplitude_near(q, hz, testing::kClickRate);
    };
    const double from = std::max(m.first_click, 0.0) + 0.3;
    std::vector<double> played, voice;
    for (double t = from; t + 0.25 <= end - 0.4; t += 0.25) {
        const auto at = static_cast<std::ptrdiff_t>((t - sound.offset) * testing::kClickRate);
        const std::vector<float> q(sound.samples.begin() + at, sound.samples.begin() + at + testing::kClickRate / 4);
        played.push_back(level(q, 440));
        voice.push_back(level(q, 300));
    }
    ASSERT_GE(played.size(), 16u);
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double played_level = median(played), voice_level = median(voice);
    // Both were played at 0.1: whatever the downmix to mono makes of that, it makes the same of both.
    EXPECT_NEAR(played_level, voice_level, 0.15 * voice_level);
    std::string quarters;
    bool whole = true;
    for (size_t i = 0; i < played.size(); ++i) {
        quarters += " " + std::to_string(played[i]).substr(0, 5) + "/" + std::to_string(voice[i]).substr(0, 5);
        whole = whole && std::abs(played[i] - played_level) < 0.15 * played_level &&
                std::abs(voice[i] - voice_level) < 0.15 * voice_level;
    }
    EXPECT_TRUE(whole) << "440 Hz / 300 Hz in each quarter second:" << quarters;

    // The frames kept lie all along the recording, none far from the next.
    auto times = testing::video_frame_times(m.video);
    std::sort(times.begin(), times.end());
    ASSERT_GE(times.size(), 20u);
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    // Evenly: the median gap within half again of the even spacing of the frames kept.
    EXPECT_LE(median(gaps), 1.5 * (times.back() - times.front()) / double(gaps.size()))
        << "the frames kept are not spread out";
    // A busy machine may stall the encoder a little more now and then, but never for long.
    EXPECT_LE(*std::max_element(gaps.begin(), gaps.end()), 0.5) << "a run of frames dropped";
    EXPECT_GT(times.back(), end - 0.5);
}

}  // namespace
}  // namespace tw::recording
