// The capture session on the simulated desktop with a stand-in encoder that keeps what it is given: the sizing of
// each target and its refusals, the crop's buffers, frames without a readable time, the cleanup after a failed
// start, and the stop's texts.
#include "recording/screen_session.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "sim/world.hpp"
#include "support/scratch_dir.hpp"

namespace tw::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct EncoderLog {
    std::mutex mutex;
    std::vector<platform::VideoSettings> video;
    std::vector<platform::AudioSettings> audio;
    std::vector<std::pair<uint32_t, uint32_t>> frames;  // whole frames' sizes
    std::vector<size_t> buffer_sizes;
    std::vector<std::optional<int64_t>> buffer_times;
    std::optional<std::string> create_fails, finish_fails, buffer_fails;
    int finished = 0;
};

class LogEncoder final : public platform::MediaEncoder {
public:
    explicit LogEncoder(std::shared_ptr<EncoderLog> log) : log_(std::move(log)) {}
    Result<void> send_frame(const platform::CaptureFrame& f) override {
        std::lock_guard lk(log_->mutex);
        log_->frames.emplace_back(f.width(), f.height());
        return {};
    }
    Result<void> send_frame_buffer(std::span<const std::byte> b, std::optional<int64_t> t) override {
        std::lock_guard lk(log_->mutex);
        log_->buffer_sizes.push_back(b.size());
        log_->buffer_times.push_back(t);
        if (log_->buffer_fails) return err(*log_->buffer_fails);
        return {};
    }
    Result<void> send_audio_buffer(std::span<const std::byte>) override { return {}; }
    Result<void> finish() override {
        std::lock_guard lk(log_->mutex);
        ++log_->finished;
        if (log_->finish_fails) return err(*log_->finish_fails);
        return {};
    }
    platform::EncoderStats stats() const override { return {}; }

private:
    std::shared_ptr<EncoderLog> log_;
};

class LogEncoders final : public platform::EncoderFactory {
public:
    explicit LogEncoders(std::shared_ptr<EncoderLog> log) : log_(std::move(log)) {}
    Result<std::unique_ptr<platform::MediaEncoder>> create(const platform::VideoSettings& v,
                                                           const platform::AudioSettings& a, platform::ContainerFormat,
                                                           const fs::path& path) override {
        std::lock_guard lk(log_->mutex);
        if (log_->create_fails) return err(*log_->create_fails);
        log_->video.push_back(v);
        log_->audio.push_back(a);
        std::ofstream(path) << "mp4";
        return std::unique_ptr<platform::MediaEncoder>(std::make_unique<LogEncoder>(log_));
    }

private:
    std::shared_ptr<EncoderLog> log_;
};

struct Rig {
    testing::ScratchDir dir{"tw-screen-session"};
    platform::sim::World world;
    std::shared_ptr<EncoderLog> log = std::make_shared<EncoderLog>();
    ScreenSession session;

    explicit Rig(const std::string& doc) {
        auto w = platform::sim::parse_world(nlohmann::json::parse(doc));
        EXPECT_TRUE(w) << w.error();
        world = std::move(*w);
        (void)world.services();  // attaches the capture to the desktop
    }
    ScreenDevices devices() {
        return {world.capture, std::make_shared<LogEncoders>(log), world.audio, world.monitors, world.windows,
                platform::system_clock()};
    }
    fs::path output() const { return dir.path / "screen_recording_x.mp4"; }
    Result<void> start(const CaptureTarget& t) { return session.start(output(), t, devices()); }
};

const char* kDesktop = R"({
    "monitors": [{"name": "D1", "width": 1365, "height": 767, "primary": true},
                 {"name": "D2", "x": 1365, "width": 1920, "height": 1080}],
    "windows": [{"title": "Big", "process": "a.exe", "pid": 5, "rect": [0, 0, 65, 101]},
                {"title": "Narrow", "process": "a.exe", "pid": 5, "rect": [0, 0, 63, 500]},
                {"title": "Mine", "process": "tallowick.exe", "pid": 7000, "rect": [0, 0, 500, 500]},
                {"title": "Hidden", "process": "a.exe", "pid": 5, "visible": false},
                {"title": "Child", "process": "a.exe", "pid": 5, "style": 1073741824},
                {"title": "Tool", "process": "a.exe", "pid": 5, "ex_style": 128}],
    "microphone": {"present": false},
    "capture": {"pacing": "manual", "timeless_frames": [1]}})";

TEST(ScreenSession, SizesEachTargetAndRefusesWhatCannotBeRecorded) {
    struct Case {
        CaptureTarget target;
        std::optional<std::pair<uint32_t, uint32_t>> size;  // the encoder's; none: refused with `text`
        std::string text;
    };
    const Case cases[] = {
        {DisplayTarget{}, std::pair{1364u, 766u}, ""},
        {WindowTarget{65552}, std::pair{64u, 100u}, ""},
        {WindowTarget{65568}, std::nullopt, kWindowTooSmall},
        {WindowTarget{65584}, std::nullopt, kWindowGone},  // this program's own window
        {WindowTarget{65600}, std::nullopt, kWindowGone},
        {WindowTarget{65616}, std::nullopt, kWindowGone},
        {WindowTarget{65632}, std::nullopt, kWindowGone},
        {WindowTarget{0}, std::nullopt, kWindowGone},
        {RegionTarget{"D2", 100, 100, 301, 201}, std::pair{300u, 200u}, ""},
        {RegionTarget{"D2", 1900, 1070, 100, 100}, std::nullopt, kRegionTooSmall},
        {RegionTarget{"D2", 0, 0, 4000, 3000}, std::pair{1920u, 1080u}, ""},
    };
    for (const auto& c : cases) {
        Rig rig(kDesktop);
        auto started = rig.start(c.target);
        if (!c.size) {
            ASSERT_FALSE(started) << c.text;
            EXPECT_EQ(started.error(), c.text);
            EXPECT_TRUE(rig.log->video.empty());
            EXPECT_FALSE(fs::exists(rig.output()));
            continue;
        }
        ASSERT_TRUE(started) << started.error();
        ASSERT_EQ(rig.log->video.size(), 1u);
        EXPECT_EQ(rig.log->video[0], platform::screen_video_settings(c.size->first, c.size->second));
        EXPECT_EQ(rig.log->audio[0], platform::screen_audio_settings(false, 0));
        auto again = rig.start(DisplayTarget{});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "Already recording");
        auto stopped = rig.session.stop();
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(*stopped, rig.output());
        EXPECT_EQ(rig.log->finished, 1);
    }
}

TEST(ScreenSession, CropsRegionFramesAndKeepsTimesFromGoingBackwards) {
    Rig rig(kDesktop);
    ASSERT_TRUE(rig.start(RegionTarget{"D2", 100, 100, 300, 200}));
    {
        auto crop = rig.session.crop().lock();
        EXPECT_EQ(**crop, (CropRegion{true, 100, 100, 300, 200}));
    }
    ASSERT_TRUE(rig.world.capture->deliver_frames(3));
    ASSERT_TRUE(rig.session.stop());
    EXPECT_TRUE(rig.log->frames.empty());
    EXPECT_EQ(rig.log->buffer_sizes, (std::vector<size_t>(3, 240000)));
    // Frame 1 has no readable time: it goes out without one, and the encoder keeps the last good time.
    ASSERT_EQ(rig.log->buffer_times.size(), 3u);
    EXPECT_TRUE(rig.log->buffer_times[0].has_value());
    EXPECT_FALSE(rig.log->buffer_times[1].has_value());
    EXPECT_GT(*rig.log->buffer_times[2], *rig.log->buffer_times[0]);
    auto crop = rig.session.crop().lock();
    EXPECT_FALSE((*crop)->enabled);
}

TEST(ScreenSession, AFrameThatNoLongerHoldsTheRegionIsDroppedAndLaterOnesCroppedAgain) {
    Rig rig(kDesktop);
    ASSERT_TRUE(rig.start(RegionTarget{"D2", 1000, 500, 900, 500}));
    ASSERT_TRUE(rig.world.capture->deliver_frames(1));
    ASSERT_TRUE(rig.world.monitors->set_resolution(1, 1280, 720));
    ASSERT_TRUE(rig.world.capture->deliver_frames(2));
    ASSERT_TRUE(rig.world.monitors->set_resolution(1, 1920, 1080));
    ASSERT_TRUE(rig.world.capture->deliver_frames(1));
    ASSERT_TRUE(rig.session.stop());
    EXPECT_EQ(rig.log->buffer_sizes.size(), 2u);
}

TEST(ScreenSession, RejectedBuffersAreLoggedOnePerFrameAndTheCaptureGoesOn) {
    Rig rig(kDesktop);
    rig.log->buffer_fails = "Failed to send frame: queue closed";
    ASSERT_TRUE(rig.start(RegionTarget{std::nullopt, 0, 0, 64, 64}));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.world.capture->deliver_frames(2));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rig.session.stop());
    const std::string line = "[ScreenRecord Windows] send_frame_buffer failed: Failed to send frame: queue closed\n";
    EXPECT_EQ(log, line + line);
}

TEST(ScreenSession, AFailedCaptureStartCleansUpAndTheNextStartSucceeds) {
    Rig rig(kDesktop);
    auto config = rig.world.capture->config();
    config.fail_step = "session";
    rig.world.capture->set_config(config);
    auto started = rig.start(RegionTarget{"D1", 0, 0, 100, 100});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().rfind("Couldn't start screen capture: Graphics capture error: ", 0), 0u)
        << started.error();
    EXPECT_EQ(rig.log->finished, 1);
    EXPECT_FALSE(fs::exists(rig.output()));
    {
        auto crop = rig.session.crop().lock();
        EXPECT_FALSE((*crop)->enabled);
        auto encoder = rig.session.encoder().lock();
        EXPECT_FALSE(**encoder);
    }

    config.fail_step.reset();
    rig.world.capture->set_config(config);
    rig.log->create_fails = "I/O error: read-only file system";
    started = rig.start(DisplayTarget{});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "encoder: I/O error: read-only file system");
    rig.log->create_fails.reset();
    ASSERT_TRUE(rig.start(DisplayTarget{}));
    ASSERT_TRUE(rig.session.stop());
}

TEST(ScreenSession, StopTextsAndLogLines) {
    Rig rig(kDesktop);
    auto none = rig.session.stop();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Not recording");

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.start(RegionTarget{"\\\\.\\DISPLAY9", 0, 0, 100, 100}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[ScreenRecord Windows] monitor \\\\.\\DISPLAY9 not found \u2014 using primary\n"),
              std::string::npos);
    EXPECT_NE(log.find("[ScreenRecord Windows] no usable microphone \u2014 recording video only\n"), std::string::npos);
    rig.log->finish_fails = "I/O error: disk full";
    auto failed = rig.session.stop();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to finalize the recording: I/O error: disk full");
    EXPECT_FALSE(rig.session.running());

    rig.log->finish_fails.reset();
    ASSERT_TRUE(rig.start(DisplayTarget{}));
    {
        auto encoder = rig.session.encoder().lock();  // the encoder taken away behind the session's back
        (*encoder)->reset();
    }
    auto gone = rig.session.stop();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Recording encoder went away \u2014 no file was written");
}

TEST(ScreenSession, AnUnsupportedMicrophoneFormatIsNamed) {
    Rig rig(R"({"microphone": {"format": "U16"}, "capture": {"pacing": "manual"}})");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(rig.start(DisplayTarget{}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[ScreenRecord Windows] unsupported mic format U16\n[ScreenRecord Windows] no usable "
                       "microphone \u2014 recording video only\n"),
              std::string::npos)
        << log;
    ASSERT_TRUE(rig.session.stop());
}

}  // namespace
}  // namespace tw::recording
