// The screen recorder's commands on a stand-in capture session: the modes and their refusals, the file's name,
// the main window's hide/show/focus around a start and a stop, the status, and the state each failure leaves.
#include "recording/screen_recorder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch_dir.hpp"
#include "sim/world.hpp"

namespace tw::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 2025-03-14 09:30:05 UTC.
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::seconds(1741944605));

// Time moves only by sleeps, which take no real time.
class StepClock final : public platform::Clock {
public:
    time_point now() override { return t_; }
    void sleep_for(duration d) override {
        slept.push_back(d);
        t_ += d;
    }
    void advance(duration d) { t_ += d; }
    std::vector<duration> slept;

private:
    time_point t_{};
};

class FakeSession final : public ScreenCaptureSession {
public:
    Result<void> start(const fs::path& output, const CaptureTarget& target, const ScreenDevices&) override {
        starts.push_back(target);
        write_failure_text.reset();  // as the session clears its failure at each start
        if (start_error) return err(*start_error);
        std::ofstream(output) << "mp4";
        output_ = output;
        return {};
    }
    Result<fs::path> stop() override {
        ++stops;
        if (stop_error) return err(*stop_error);
        if (lose_file) fs::remove(output_);
        return output_;
    }
    std::optional<std::string> write_failure() override { return write_failure_text; }
    std::vector<CaptureTarget> starts;
    int stops = 0;
    std::optional<std::string> start_error, stop_error, write_failure_text;
    bool lose_file = false;

private:
    fs::path output_;
};

struct Rig {
    testing::ScratchDir dir{"tw-screenrec"};
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
    std::shared_ptr<platform::sim::SimMonitors> monitors = std::make_shared<platform::sim::SimMonitors>(
        std::vector<platform::MonitorInfo>{{"\\\\.\\DISPLAY1", 0, 0, 2560, 1440, 1.5, true}});
    ScreenRecorder recorder{session, clock};
    std::vector<std::string> window_ops;
    std::optional<std::string> folder_error;
    int folder_calls = 0;

    ScreenRecorderHost host() {
        return {[this]() -> Result<fs::path> {
                    ++folder_calls;
                    if (folder_error) return err(*folder_error);
                    return dir.path;
                },
                [this] { window_ops.push_back("hide"); }, [this] { window_ops.push_back("show"); },
                [this] { window_ops.push_back("show+focus"); }, ScreenDevices{nullptr, nullptr, nullptr, monitors, nullptr, nullptr}};
    }
    Result<std::string> start(std::string mode, std::optional<RegionRect> rect = {},
                              std::optional<int64_t> window = {}) {
        return recorder.start(kWhen, {std::move(mode), rect, window}, host());
    }
};

TEST(ScreenRecorder, ModesChooseTheirTargets) {
    struct Case {
        std::string mode;
        std::optional<RegionRect> rect;
        std::optional<int64_t> window;
        CaptureTarget expected;
    };
    const Case cases[] = {
        {"", std::nullopt, std::nullopt, DisplayTarget{}},
        {"fullscreen", RegionRect{1, 2, 300, 300}, 77, DisplayTarget{}},
        {"window", RegionRect{1, 2, 300, 300}, 0, WindowTarget{0}},
        {"window", std::nullopt, 65552, WindowTarget{65552}},
        {"region", RegionRect{100, 100, 401, 201}, 5, RegionTarget{"\\\\.\\DISPLAY1", 150, 150, 602, 302}},
    };
    for (const auto& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.start(c.mode, c.rect, c.window)) << c.mode;
        ASSERT_EQ(rig.session->starts.size(), 1u);
        EXPECT_EQ(rig.session->starts[0], c.expected) << c.mode;
    }
}

TEST(ScreenRecorder, RefusalsOfTheRequestTouchNeitherTheSessionNorTheMainWindow) {
    struct Case {
        std::string mode;
        std::optional<RegionRect> rect;
        std::optional<int64_t> window;
        std::string text;
    };
    const Case cases[] = {
        {"Fullscreen", std::nullopt, std::nullopt, "Unknown screen recording mode: Fullscreen"},
        {"REGION", RegionRect{0, 0, 10, 10}, std::nullopt, "Unknown screen recording mode: REGION"},
        {"window", std::nullopt, std::nullopt, "Window mode requires a `window_id` parameter from the JS picker"},
        {"region", std::nullopt, 1, "Region mode requires a `rect` parameter from the JS overlay"},
        {"region", RegionRect{0, 0, 0, 50}, std::nullopt, "Invalid region rect: width=0 height=50"},
        {"region", RegionRect{0, 0, 30, -4}, std::nullopt, "Invalid region rect: width=30 height=-4"},
    };
    for (const auto& c : cases) {
        Rig rig;
        auto got = rig.start(c.mode, c.rect, c.window);
        ASSERT_FALSE(got) << c.mode;
        EXPECT_EQ(got.error(), c.text);
        EXPECT_TRUE(rig.session->starts.empty());
        EXPECT_TRUE(rig.window_ops.empty());
        EXPECT_EQ(rig.folder_calls, 1);  // the folder is made before the mode is looked at
    }
}

TEST(ScreenRecorder, DisplayListFailuresReachTheCaller) {
    Rig rig;
    rig.monitors->set_failure("the display server went away");
    auto got = rig.start("region", RegionRect{0, 0, 100, 100});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Failed to enumerate monitors: the display server went away");

    Rig empty;
    empty.monitors = std::make_shared<platform::sim::SimMonitors>(std::vector<platform::MonitorInfo>{});
    got = empty.start("region", RegionRect{0, 0, 100, 100});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "No displays available");

    Rig folder;
    folder.folder_error = "unknown path";
    got = folder.start("");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "unknown path");
}

TEST(ScreenRecorder, StartStopAndStatusAroundOneRecording) {
    Rig rig;
    auto idle = rig.recorder.status();
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, (ScreenRecordingStatus{false, 0.0, std::nullopt, std::nullopt}));

    auto path = rig.start("");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (rig.dir.path / "screen_recording_20250314_093005.mp4").string());
    EXPECT_EQ(rig.window_ops, (std::vector<std::string>{"hide"}));
    EXPECT_EQ(rig.clock->slept, (std::vector<platform::Clock::duration>{kHideWait}));

    auto again = rig.start("");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Already recording");
    EXPECT_EQ(rig.session->starts.size(), 1u);

    rig.clock->advance(2500ms);
    EXPECT_EQ(*rig.recorder.status(), (ScreenRecordingStatus{true, 2.5, *path, std::nullopt}));
    rig.clock->advance(500ms);
    auto stopped = rig.recorder.stop(rig.host());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, (ScreenRecordingStatus{false, 3.0, *path, std::nullopt}));
    EXPECT_EQ(rig.window_ops, (std::vector<std::string>{"hide", "show+focus"}));
    EXPECT_EQ(*rig.recorder.status(), (ScreenRecordingStatus{false, 0.0, *path, std::nullopt}));

    auto twice = rig.recorder.stop(rig.host());
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Not recording");
    EXPECT_EQ(rig.session->stops, 1);
    EXPECT_EQ(rig.window_ops.size(), 2u);

    // A second recording within the same second gets a name of its own.
    auto second = rig.start("");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (rig.dir.path / "screen_recording_20250314_093005_2.mp4").string());
}

TEST(ScreenRecorder, AFailedStartShowsMainAgainAndLeavesTheStateIdle) {
    Rig rig;
    rig.session->start_error = "That region is too small to record";
    auto got = rig.start("region", RegionRect{0, 0, 5, 5});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "That region is too small to record");
    EXPECT_EQ(rig.window_ops, (std::vector<std::string>{"hide", "show"}));
    EXPECT_EQ(rig.clock->slept.size(), 1u);
    EXPECT_EQ(*rig.recorder.status(), (ScreenRecordingStatus{false, 0.0, std::nullopt, std::nullopt}));
}

TEST(ScreenRecorder, StopFailuresEndTheRecording) {
    Rig failed;
    ASSERT_TRUE(failed.start(""));
    failed.session->stop_error = "Failed to finalize the recording: I/O error: disk full";
    auto got = failed.recorder.stop(failed.host());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Failed to finalize the recording: I/O error: disk full");
    EXPECT_EQ(*failed.recorder.status(), (ScreenRecordingStatus{false, 0.0, std::nullopt, std::nullopt}));
    EXPECT_EQ(failed.window_ops.back(), "show+focus");

    Rig lost;
    auto path = lost.start("");
    ASSERT_TRUE(path);
    lost.session->lose_file = true;
    got = lost.recorder.stop(lost.host());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Recording was cancelled or no file was created");
    EXPECT_EQ(*lost.recorder.status(), (ScreenRecordingStatus{false, 0.0, *path, std::nullopt}));
}

// A recording whose file could not be written has stopped by itself: the status says so, the stop joins what
// ran and refuses with the text (so that the page does not upload), and the next start begins afresh, ending
// first a failed recording that was never stopped.
TEST(ScreenRecorder, ARecordingThatCouldNotBeWrittenSaysSoUntilTheNextStart) {
    Rig rig;
    auto path = rig.start("");
    ASSERT_TRUE(path);
    const std::string text = "Recording stopped: could not write " + *path +
                             ": No space left on device (os error 28). What was recorded until then is kept.";
    rig.session->write_failure_text = text;
    rig.clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(*rig.recorder.status(), (ScreenRecordingStatus{false, 2.0, *path, text}));
    // The duration stops where the status first saw the failure.
    rig.clock->advance(std::chrono::seconds(3));
    EXPECT_EQ(*rig.recorder.status(), (ScreenRecordingStatus{false, 2.0, *path, text}));
    auto stopped = rig.recorder.stop(rig.host());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), text);
    EXPECT_EQ(rig.session->stops, 1);
    EXPECT_EQ(rig.window_ops.back(), "show+focus");
    EXPECT_EQ(*rig.recorder.status(), (ScreenRecordingStatus{false, 0.0, *path, text}));
    EXPECT_EQ(rig.recorder.stop(rig.host()).error(), text);

    auto next = rig.start("");
    ASSERT_TRUE(next);
    EXPECT_EQ(*rig.recorder.status(), (ScreenRecordingStatus{true, 0.0, *next, std::nullopt}));
    rig.session->write_failure_text = text;
    auto third = rig.start("");
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(rig.session->stops, 2);
    EXPECT_EQ(*rig.recorder.status(), (ScreenRecordingStatus{true, 0.0, *third, std::nullopt}));
}

}  // namespace
}  // namespace tw::recording
