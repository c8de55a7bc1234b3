// The screenshot by the simulated desktop's PowerShell screen copy: the script without the path, the path in
// the child's environment, a taken name numbered, and each way the program can fail; and the still of the
// capture layer.
#include "recording/screenshot.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "sim/frame_pattern.hpp"
#include "sim/screen_copy.hpp"
#include "sim/world.hpp"
#include "support/scratch_dir.hpp"

namespace tw::recording {
namespace {

namespace fs = std::filesystem;

// Answers as told, and writes the file at the path it is given when `writes`.
class FakePowershell : public platform::Processes {
public:
    Result<platform::ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                                        const platform::ProcessOptions& options) override {
        program_ = std::string(program);
        args_ = args;
        path_.clear();
        for (const auto& e : options.environment.value_or(std::vector<std::string>{}))
            if (e.starts_with(std::string(platform::sim::kScreenshotPathVariable) + "=")) path_ = e.substr(e.find('=') + 1);
        if (!answer) return err(answer.error());
        if (writes && !path_.empty()) std::ofstream(path_) << "png";
        return answer;
    }
    Result<platform::ProcessOutput> answer = platform::ProcessOutput{};
    bool writes = true;
    std::string program_, path_;
    std::vector<std::string> args_;
};

const auto kNoon = std::chrono::system_clock::from_time_t(1710410102);  // 2024-03-14 09:55:02 UTC

TEST(ScreenshotCommand, ThePathGoesThroughTheEnvironmentAndATakenNameIsNumbered) {
    testing::ScratchDir dir("tw-shot");
    auto ps = std::make_shared<FakePowershell>();
    auto copy = platform::sim::make_powershell_screen_copy(ps);
    auto first = take_screenshot(*copy, dir.path, kNoon);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (dir.path / "screenshot_20240314_095502.png").string());
    EXPECT_EQ(ps->program_, "powershell");
    ASSERT_EQ(ps->args_.size(), 2u);
    EXPECT_EQ(ps->args_[0], "-Command");
    EXPECT_EQ(ps->args_[1], platform::sim::screenshot_script());
    EXPECT_EQ(ps->args_[1].find(dir.path.string()), std::string::npos);
    EXPECT_EQ(ps->path_, *first);
    auto second = take_screenshot(*copy, dir.path, kNoon);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (dir.path / "screenshot_20240314_095502_2.png").string());
}

TEST(ScreenshotCommand, FailuresOfTheProgram) {
    testing::ScratchDir dir("tw-shot");
    struct Case {
        const char* name;
        Result<platform::ProcessOutput> answer;
        bool writes;
        std::string error;
    };
    platform::ProcessOutput exit1;
    exit1.status = {platform::ExitStatus::Kind::exited, 1};
    platform::ProcessOutput killed = exit1;
    killed.status = {platform::ExitStatus::Kind::signaled, 9};
    killed.stderr_bytes = "caf\xC3";
    const std::string path = (dir.path / "screenshot_20240314_095502.png").string();
    std::vector<Case> cases;
    cases.push_back({"not found", err(os_error_text(2)), true, "Failed to take screenshot: " + os_error_text(2)});
    cases.push_back({"exit 1, nothing said", exit1, false, "Screenshot failed: "});
    cases.push_back({"killed, invalid UTF-8", killed, false, "Screenshot failed: caf\uFFFD"});
    cases.push_back({"exit 0 without the file", platform::ProcessOutput{}, false,
                     "Screenshot failed: the screen copy ended without writing " + path});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ps = std::make_shared<FakePowershell>();
        ps->answer = c.answer;
        ps->writes = c.writes;
        auto shot = take_screenshot(*platform::sim::make_powershell_screen_copy(ps), dir.path, kNoon);
        ASSERT_FALSE(shot);
        EXPECT_EQ(shot.error(), c.error);
    }
}

TEST(ScreenshotStill, IsTheFirstFrameCutUprightAndLeavesNoCaptureRunning) {
    auto world = platform::sim::default_world();
    (void)world.services();
    const platform::CaptureItem display{platform::CaptureItem::Kind::Monitor, 0x10001};
    // The first tile of the frame: its counter reads 0 only from the first frame, and only upright.
    auto still = capture_still(*world.capture, display, CropRegion{true, 128, 64, 128, 64});
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(still->width, 128u);
    EXPECT_EQ(still->height, 64u);
    EXPECT_EQ(
        platform::sim::read_counter(reinterpret_cast<const std::byte*>(still->bgra.data()), 128, 64, 128 * 4),
        0u);
    EXPECT_EQ(world.capture->running_captures(), 0u);
    auto whole = capture_still(*world.capture, display, std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width * whole->height, 1920u * 1080u);
}

TEST(ScreenshotStill, Failures) {
    auto world = platform::sim::default_world();
    (void)world.services();
    platform::sim::SimCaptureConfig manual;
    manual.manual_pacing = true;
    struct Case {
        const char* name;
        platform::CaptureItem item;
        std::optional<CropRegion> crop;
        std::optional<platform::sim::SimCaptureConfig> config;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no such display",
         {platform::CaptureItem::Kind::Monitor, 7},
         std::nullopt,
         std::nullopt,
         platform::kFailedToConvertItem},
        {"a crop beyond the frame",
         {platform::CaptureItem::Kind::Monitor, 0x10001},
         CropRegion{true, 1900, 0, 40, 40},
         std::nullopt,
         "the region lies outside the captured display"},
        {"no frame in time",
         {platform::CaptureItem::Kind::Monitor, 0x10001},
         std::nullopt,
         manual,
         "no picture came from the capture within 50 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.capture->set_config(c.config.value_or(platform::sim::SimCaptureConfig{}));
        // The time-out's own case waits briefly; the others have the usual wait for their frame.
        auto still = capture_still(*world.capture, c.item, c.crop,
                                   c.config ? std::chrono::milliseconds(50) : kStillWait);
        ASSERT_FALSE(still);
        EXPECT_EQ(still.error(), c.error);
        EXPECT_EQ(world.capture->running_captures(), 0u);
    }
}

}  // namespace
}  // namespace tw::recording
