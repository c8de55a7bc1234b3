// Screen and window capture on a real X server (tests/desktop/session): recordings through the screen
// recorder's session decode to what the screen shows, a covered window records as itself, screenshots hold
// exactly what they were asked for, and a window that cannot be recorded gets the recorder's texts. The
// windows are painted by tw_x_paint, another program (the recorder refuses its own process's windows).
#include "x11/capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "capture/ffmpeg_encoder.hpp"
#include "desktop_support.hpp"
#include "recording/screen_session.hpp"
#include "recording/screenshot.hpp"
#include "support/media_probe.hpp"
#include "support/png_picture.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tw;
using platform::WindowHandle;
using tw::testing::Background;
using tw::testing::eventually;
using tw::testing::shell;

struct Rgb {
    int r, g, b;
};
constexpr Rgb kRoot{0x20, 0x60, 0xC0}, kRed{0xE0, 0x20, 0x20}, kGreen{0x20, 0xC0, 0x40},
    kBlue{0x30, 0x30, 0xE0}, kYellow{0xF0, 0xE0, 0x20}, kWhite{0xFF, 0xFF, 0xFF}, kBlack{0, 0, 0};

std::string hex(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

// Within `tolerance` of the colour on every channel (H.264's 4:2:0 pictures shift colours a little).
::testing::AssertionResult near(Rgb c, int r, int g, int b, int tolerance) {
    if (std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << r << "," << g << "," << b << " for " << hex(c);
}

::testing::AssertionResult near(Rgb c, const std::vector<std::byte>& bgra, uint32_t width, uint32_t x,
                                uint32_t y) {
    const size_t i = (size_t{y} * width + x) * 4;
    return near(c, int(bgra[i + 2]), int(bgra[i + 1]), int(bgra[i]), 12);
}

::testing::AssertionResult near(Rgb c, const tw::testing::Picture& p, unsigned x, unsigned y) {
    const auto px = p.at(x, y);
    return near(c, px[0], px[1], px[2], 0);
}

// A window of another program, in one colour or in four quadrants (top left, top right, bottom left, bottom
// right); the window manager decides where it goes.
struct Painted {
    Background program;
    WindowHandle window = 0;
    Painted(platform::DesktopWindows& windows, const std::string& title, const std::string& size,
            std::vector<Rgb> colours)
        : program([&] {
              std::vector<std::string> argv{TW_X_PAINT, title, size, "40,40"};
              for (const auto& c : colours) argv.push_back(hex(c));
              return argv;
          }()) {
        window =
            tw::testing::wait_for_window(windows, std::u16string(title.begin(), title.end()), program.pid());
        // The window manager lists a window before it is mapped; the recorder takes only a shown one.
        if (window && !eventually([&] { return windows.is_visible(window); })) window = 0;
    }
    // The client area's top-left corner on the screen.
    std::pair<int, int> client_origin() const {
        auto info = shell("xwininfo -id " + std::to_string(window));
        if (!info) return {0, 0};
        auto number = [&](const std::string& label) {
            const auto at = info->find(label);
            return at == std::string::npos ? 0 : std::atoi(info->c_str() + at + label.size());
        };
        return {number("Absolute upper-left X:"), number("Absolute upper-left Y:")};
    }
};

// A window in four quadrants (red, green, blue, yellow) under a white one of another program that has the
// focus; `ready` once both are shown and the covered one's frame and client area are measured.
struct Covered {
    Painted under, over;
    std::optional<platform::WindowRect> frame;
    unsigned dx = 0, dy = 0;  // the client area's top-left corner in the frame
    int cx = 0, cy = 0;       // and on the screen
    Covered(platform::DesktopWindows& windows, const std::string& title, const std::string& size,
            const std::string& cover_size)
        : under(windows, title, size, {kRed, kGreen, kBlue, kYellow}),
          over(windows, title + " cover", cover_size, {kWhite}) {
        if (under.window == 0 || over.window == 0 || !tw::testing::wait_for_focus(windows, over.window))
            return;
        if (const auto rect = windows.window_rect(under.window)) frame = *rect;
        std::tie(cx, cy) = under.client_origin();
        if (frame) dx = unsigned(cx - frame->left), dy = unsigned(cy - frame->top);
    }
    bool ready() const { return frame.has_value(); }
};

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(shell("xsetroot -solid '#" + hex(kRoot) + "'"));
        ASSERT_TRUE(services.monitors && services.windows);
        capture = platform::x11::make_x11_capture(nullptr, services.monitors);
    }

    recording::ScreenDevices devices() {
        return {capture, encoders, nullptr, services.monitors, services.windows, nullptr};
    }

    platform::EncoderStats encoder_stats() {
        auto slot = session.encoder().lock();
        return slot && **slot ? (**slot)->stats() : platform::EncoderStats{};
    }
    uint64_t frames_encoded() { return encoder_stats().frames_encoded; }

    // Starts a recording of the target and waits until `frames` more frames are encoded.
    ::testing::AssertionResult start(const recording::CaptureTarget& target, const fs::path& file) {
        if (auto started = session.start(file, target, devices()); !started)
            return ::testing::AssertionFailure() << started.error();
        return ::testing::AssertionSuccess();
    }
    bool more_frames(uint64_t n) {
        const uint64_t from = frames_encoded();
        return eventually([&] { return frames_encoded() >= from + n; });
    }

    struct Video {
        uint32_t width = 0, height = 0;
        std::vector<std::vector<std::byte>> frames;
    };
    Video stop_and_decode() {
        auto stopped = session.stop();
        EXPECT_TRUE(stopped) << stopped.error();
        if (!stopped) return {};
        const auto video = tw::testing::media_stream(tw::testing::probe_media(*stopped), "video");
        Video v{video.value("width", 0u), video.value("height", 0u), {}};
        v.frames = tw::testing::decode_video(*stopped, v.width, v.height);
        return v;
    }

    platform::x11::X11Services services = tw::testing::open_services();
    std::shared_ptr<platform::ScreenCapture> capture;
    std::shared_ptr<platform::EncoderFactory> encoders = std::make_shared<platform::FfmpegEncoderFactory>();
    recording::ScreenSession session;
    tw::testing::ScratchDir dir{"tw-capture"};
};

TEST_F(Capture, ADisplayRecordingHoldsTheScreenAsPaintedWithThePointer) {
    ASSERT_TRUE(shell("xdotool mousemove 200 150"));
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(start(recording::DisplayTarget{}, dir.path / "display.mp4"));
    ASSERT_TRUE(more_frames(15));
    // The capture keeps to 30 frames a second: never more frames than slots since the start.
    const auto stats = encoder_stats();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LE(double(stats.frames_accepted + stats.frames_dropped), seconds * 30 + 2);
    const Video v = stop_and_decode();
    ASSERT_EQ(v.width, 640u);
    ASSERT_EQ(v.height, 480u);
    ASSERT_GE(v.frames.size(), 15u);
    for (const auto& frame : {v.frames[2], v.frames.back()}) {
        for (auto [x, y] : {std::pair{320u, 240u}, {8u, 8u}, {631u, 471u}})
            EXPECT_TRUE(near(kRoot, frame, v.width, x, y));
        // The pointer is drawn in, its tip at its place (the arrow spreads below and to the right of it).
        bool pointer = false;
        for (uint32_t y = 150; y < 162; ++y)
            for (uint32_t x = 200; x < 206; ++x) pointer = pointer || !near(kRoot, frame, v.width, x, y);
        EXPECT_TRUE(pointer);
    }
    // The frames' times come from the clock, a frame period apart on average.
    const fs::path file = dir.path / "display.mp4";
    const auto times = tw::testing::video_frame_times(file);
    ASSERT_EQ(times.size(), v.frames.size());
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
}

TEST_F(Capture, AWindowRecordingHoldsTheCoveredWindowUpright) {
    Covered covered(*services.windows, "Under", "320x240", "400x300");
    ASSERT_TRUE(covered.ready());
    const auto& frame = covered.frame;
    const unsigned dx = covered.dx, dy = covered.dy;

    ASSERT_TRUE(start(recording::WindowTarget{covered.under.window}, dir.path / "window.mp4"));
    ASSERT_TRUE(more_frames(10));
    const Video v = stop_and_decode();
    EXPECT_EQ(v.width, recording::even(uint32_t(frame->right - frame->left)));
    EXPECT_EQ(v.height, recording::even(uint32_t(frame->bottom - frame->top)));
    ASSERT_FALSE(v.frames.empty());
    const auto& last = v.frames.back();
    EXPECT_TRUE(near(kRed, last, v.width, dx + 80, dy + 60));
    EXPECT_TRUE(near(kGreen, last, v.width, dx + 240, dy + 60));
    EXPECT_TRUE(near(kBlue, last, v.width, dx + 80, dy + 180));
    EXPECT_TRUE(near(kYellow, last, v.width, dx + 240, dy + 180));
}

TEST_F(Capture, AResizedWindowKeepsRecordingAtItsNewSize) {
    Painted w(*services.windows, "Resized", "240x180", {kRed});
    ASSERT_NE(w.window, 0);
    ASSERT_TRUE(start(recording::WindowTarget{w.window}, dir.path / "resized.mp4"));
    ASSERT_TRUE(more_frames(5));
    ASSERT_TRUE(shell("xdotool windowsize " + std::to_string(w.window) + " 120 90"));
    ASSERT_TRUE(eventually([&] {
        auto r = services.windows->client_rect(w.window);
        return r && r->right == 120;
    }));
    // Up to 16 frames read before the resize may still wait in the encoder's queue: past those, frames of
    // the new size are being encoded.
    ASSERT_TRUE(more_frames(20));
    const Video v = stop_and_decode();
    ASSERT_GE(v.frames.size(), 15u);
    // The recording keeps its size: the smaller window sits at its top-left, black around it.
    const uint32_t x = v.width - 8, y = v.height - 8;
    EXPECT_TRUE(near(kRed, v.frames.front(), v.width, x, y));
    EXPECT_TRUE(near(kBlack, v.frames.back(), v.width, x, y));
    EXPECT_TRUE(near(kRed, v.frames.back(), v.width, v.width / 4, v.height / 2));
}

TEST_F(Capture, AWindowThatClosesEndsItsCaptureAndTheFileKeepsWhatCame) {
    auto w = std::make_unique<Painted>(*services.windows, "Closing", "200x150", std::vector<Rgb>{kGreen});
    const WindowHandle id = w->window;
    ASSERT_NE(id, 0);
    ASSERT_TRUE(start(recording::WindowTarget{id}, dir.path / "closing.mp4"));
    ASSERT_TRUE(more_frames(5));
    w.reset();  // the program ends, its window with it
    ASSERT_TRUE(eventually([&] { return !services.windows->is_visible(id); }));
    const Video v = stop_and_decode();
    ASSERT_GE(v.frames.size(), 5u);
    EXPECT_TRUE(near(kGreen, v.frames.back(), v.width, v.width / 2, v.height - 20));
    // The window is gone: picking it again is refused.
    auto again = session.start(dir.path / "again.mp4", recording::WindowTarget{id}, devices());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), recording::kWindowGone);
}

TEST_F(Capture, AMinimisedWindowIsRefusedAsMinimised) {
    Painted w(*services.windows, "Minimised", "200x150", {kGreen});
    ASSERT_NE(w.window, 0);
    ASSERT_TRUE(shell("xdotool windowminimize " + std::to_string(w.window)));
    ASSERT_TRUE(eventually([&] { return services.windows->state(w.window)->minimised; }));
    auto started = session.start(dir.path / "minimised.mp4", recording::WindowTarget{w.window}, devices());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), recording::kWindowTooSmall);
    const recording::ScreenshotDevices shots{capture.get(), services.monitors.get(),
                                             services.windows.get()};
    auto shot = recording::take_screenshot(shots, {"window", std::nullopt, w.window}, dir.path,
                                           std::chrono::system_clock::now());
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), recording::kWindowTooSmall);
    EXPECT_FALSE(fs::exists(dir.path / "minimised.mp4"));
}

TEST_F(Capture, ScreenshotsHoldExactlyTheRegionTheWindowOrTheDisplay) {
    Covered covered(*services.windows, "Shot", "200x160", "300x260");
    ASSERT_TRUE(covered.ready());
    const auto& frame = covered.frame;
    const int cx = covered.cx, cy = covered.cy;
    const unsigned dx = covered.dx, dy = covered.dy;
    const recording::ScreenshotDevices shots{capture.get(), services.monitors.get(),
                                             services.windows.get()};
    const auto now = std::chrono::system_clock::now();
    auto shoot = [&](const recording::ScreenRecordingRequest& request) {
        auto path = recording::take_screenshot(shots, request, dir.path, now);
        EXPECT_TRUE(path) << path.error();
        return path ? tw::testing::read_png(*path) : tw::testing::Picture{};
    };

    // The window: its own pixels, frame and all, though another window covers it.
    const auto window = shoot({"window", std::nullopt, covered.under.window});
    ASSERT_EQ(window.width, unsigned(frame->right - frame->left));
    ASSERT_EQ(window.height, unsigned(frame->bottom - frame->top));
    EXPECT_TRUE(near(kRed, window, dx + 50, dy + 40));
    EXPECT_TRUE(near(kGreen, window, dx + 150, dy + 40));
    EXPECT_TRUE(near(kBlue, window, dx + 50, dy + 120));
    EXPECT_TRUE(near(kYellow, window, dx + 150, dy + 120));

    // A region of the screen at its exact, odd size: what lies there, the covering window included.
    ASSERT_TRUE(shell("xdotool windowminimize " + std::to_string(covered.over.window)));
    ASSERT_TRUE(eventually([&] { return !services.windows->is_visible(covered.over.window); }));
    const auto region = shoot({"region", recording::RegionRect{cx + 50, cy - 20, 101, 57}, std::nullopt});
    ASSERT_EQ(region.width, 101u);
    ASSERT_EQ(region.height, 57u);
    EXPECT_TRUE(near(kRed, region, 10, 40));    // client (60, 20)
    EXPECT_TRUE(near(kGreen, region, 90, 40));  // client (140, 20)
    EXPECT_FALSE(near(kRed, region, 10, 5));    // above the client: the frame's title bar or the root

    // A region reaching past the screen's corner is clamped to it, keeping its exact size.
    const auto corner = shoot({"region", recording::RegionRect{600, 441, 100, 100}, std::nullopt});
    EXPECT_EQ(corner.width, 40u);
    EXPECT_EQ(corner.height, 39u);
    EXPECT_TRUE(near(kRoot, corner, 20, 20));

    // The display, whatever the mode says without a region or a window.
    for (const std::string mode : {"fullscreen", "region", "window"}) {
        const auto display = shoot({mode, std::nullopt, std::nullopt});
        EXPECT_EQ(display.width, 640u);
        EXPECT_EQ(display.height, 480u);
        EXPECT_TRUE(near(kRoot, display, 630, 470));
    }
}

}  // namespace
