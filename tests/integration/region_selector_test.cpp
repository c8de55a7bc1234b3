// The region-selector window through the scenario driver: which display it covers, the location hash its page
// starts with, its geometry and options, a second open, and the close.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/frame_pattern.hpp"
#include "support/driver_run.hpp"
#include "support/media_probe.hpp"

namespace {

using nlohmann::json;

// A primary display at (0, 0), and a display at physical (2400, 0) of 1600 x 900 at scale 1.25: logical
// (1920, 0) of 1280 x 720.
constexpr const char* kTwoDisplays =
    R"({"monitors":[{"name":"\\\\.\\DISPLAY1","width":1920,"height":1080,"primary":true},
                    {"name":"\\\\.\\DISPLAY2","x":2400,"width":1600,"height":900,"scale":1.25}]})";
// Neither display holds the desktop's (0, 0) nor is marked primary.
constexpr const char* kNoPrimary =
    R"({"monitors":[{"x":100,"width":1280,"height":720},{"x":2000,"width":1920,"height":1080}]})";

json open(std::optional<uint64_t> index) {
    json args = json::object();
    if (index) args["displayIndex"] = *index;
    return {{"cmd", "open_region_selector"}, {"args", args}};
}
const json kState = {{"window_state", {{"label", "region-selector"}}}};
const json kClose = {{"cmd", "close_region_selector"}};

std::string hash(int dx, int dy, unsigned dw, unsigned dh) {
    return "window.location.hash = '#region-selector?dx=" + std::to_string(dx) + "&dy=" + std::to_string(dy) +
           "&dw=" + std::to_string(dw) + "&dh=" + std::to_string(dh) + "';";
}

struct Case {
    const char* name;
    const char* world;
    std::optional<uint64_t> index;
    std::string script;  // the hash the page gets
};

TEST(RegionSelector, CoversTheChosenDisplayWithItsHash) {
    const std::vector<Case> cases = {
        {"index absent: the primary display", kTwoDisplays, std::nullopt, hash(0, 0, 1920, 1080)},
        {"index 1: the second display, logical", kTwoDisplays, 1, hash(1920, 0, 1280, 720)},
        {"index beyond the list: the first display", kTwoDisplays, 5, hash(0, 0, 1920, 1080)},
        {"no primary display: the first display", kNoPrimary, std::nullopt, hash(100, 0, 1280, 720)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::testing::DriverRun run("region-selector");
        auto out = run.run(c.world, std::vector<json>{open(c.index), kState});
        ASSERT_EQ(out.size(), 2u) << run.log();
        EXPECT_EQ(out[0], json({{"ok", nullptr}}));
        const json& s = out[1]["ok"];
        ASSERT_TRUE(s.is_object()) << out[1];
        EXPECT_EQ(s["init_scripts"], json::array({c.script}));
        EXPECT_EQ(s["url"], "index.html");
        EXPECT_EQ(s["title"], "Select region");
        EXPECT_EQ(s["visible"], true);
        EXPECT_EQ(s["focused"], true);
    }
}

TEST(RegionSelector, WindowOverALogicalDisplayAndItsOptions) {
    tw::testing::DriverRun run("region-selector");
    auto out = run.run(kTwoDisplays, std::vector<json>{open(1), kState});
    ASSERT_EQ(out.size(), 2u) << run.log();
    const json& s = out[1]["ok"];
    // Given to the framework in logical values; the framework places it with the scale of the display it
    // covers (1.25), on that display's very pixels.
    EXPECT_EQ(s["init_scripts"], json::array({"window.location.hash = '#region-selector?dx=1920&dy=0&dw=1280&dh=720';"}));
    EXPECT_EQ(s["options"]["x"], 1920.0);
    EXPECT_EQ(s["options"]["y"], 0.0);
    EXPECT_EQ(s["options"]["width"], 1280.0);
    EXPECT_EQ(s["options"]["height"], 720.0);
    EXPECT_EQ(std::vector<int64_t>({s["x"], s["y"], s["width"], s["height"]}),
              std::vector<int64_t>({2400, 0, 1600, 900}));
    EXPECT_EQ(s["scale_factor"], 1.25);
    const json want_options = {{"skip_taskbar", true},   {"resizable", false},      {"visible", false},
                               {"transparent", true},    {"decorations", false},    {"always_on_top", true},
                               {"always_on_bottom", false}, {"focused", true},      {"focusable", true},
                               {"closable", true},       {"minimizable", true},     {"maximizable", true},
                               {"maximized", false},     {"content_protected", false}, {"shadow", true}};
    for (const auto& [key, value] : want_options.items()) EXPECT_EQ(s["options"][key], value) << key;
}

// Displays of other scales beside the primary one: the selector lies exactly on the pixels of the display it
// covers, and the rectangle dragged in it (the page's client coordinates plus the hash's offset, logical) is
// recorded from the pixels that were under the drag.
TEST(RegionSelector, ADragOverADisplayOfAnotherScaleRecordsThePixelsUnderIt) {
    struct Display {
        int x, y;
        unsigned width, height;
        double scale;
    };
    struct Case {
        const char* name;
        Display display;
        // The drag in the page's client coordinates, and the part of the display it covers in pixels.
        int left, top, right, bottom;
        unsigned px, py, pw, ph;
    };
    const Case cases[] = {
        // 375 pixels wide: the recorder's sizes are even.
        {"to the right at 1.25", {2400, 0, 1600, 900, 1.25}, 100, 50, 400, 250, 125, 63, 374, 250},
        {"to the left at 2", {-2560, 0, 2560, 1440, 2.0}, 64, 32, 364, 232, 128, 64, 600, 400},
        // Logically 1092.8 x 614.4: the window still ends on the display's last pixels.
        {"a size the scale does not divide", {2400, 0, 1366, 768, 1.25}, 40, 30, 340, 230, 50, 38, 374, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Display& d = c.display;
        const std::string world =
            R"({"monitors":[{"name":"A","width":1920,"height":1080,"primary":true},
                            {"name":"B","x":)" +
            std::to_string(d.x) + R"(,"y":)" + std::to_string(d.y) + R"(,"width":)" +
            std::to_string(d.width) + R"(,"height":)" + std::to_string(d.height) + R"(,"scale":)" +
            std::to_string(d.scale) + R"(}],
                "microphone":{"present":false},"capture":{"pacing":"manual"}})";
        tw::testing::DriverRun run("region-selector");
        run.with_data_home();
        // The page's hash tells its display's logical origin; a drag there gives this rectangle.
        const int dx = static_cast<int>(d.x / d.scale), dy = static_cast<int>(d.y / d.scale);
        const json rect = {
            {"x", dx + c.left}, {"y", dy + c.top}, {"width", c.right - c.left}, {"height", c.bottom - c.top}};
        auto out = run.run(world, std::vector<json>{open(1),
                                                    kState,
                                                    {{"cmd", "start_screen_recording"},
                                                     {"args", {{"mode", "region"}, {"rect", rect}}}},
                                                    {{"capture_frames", {{"frames", 3}}}},
                                                    {{"cmd", "stop_screen_recording"}}});
        ASSERT_EQ(out.size(), 5u) << run.log();
        const json& s = out[1]["ok"];
        EXPECT_EQ(std::vector<int64_t>({s["x"], s["y"], s["width"], s["height"]}),
                  std::vector<int64_t>({d.x, d.y, d.width, d.height}));
        EXPECT_EQ(s["scale_factor"], d.scale);
        ASSERT_TRUE(out[2].contains("ok")) << out[2] << run.log();
        ASSERT_TRUE(out[4].contains("ok")) << out[4] << run.log();
        // The picture is the dragged part of display B: its size, and the frame counter and marker colour of
        // B read where the crop lies in B's frame.
        const std::string path = out[2]["ok"];
        const auto pictures = tw::testing::decode_video(path, c.pw, c.ph);
        ASSERT_FALSE(pictures.empty());
        const auto* data = pictures.front().data();
        EXPECT_TRUE(tw::platform::sim::read_counter(data, c.pw, c.ph, c.pw * 4, c.px, c.py));
        const auto marker = tw::platform::sim::read_marker(data, c.pw, c.ph, c.pw * 4, c.px, c.py);
        ASSERT_TRUE(marker);
        // As H.264 gives it back: within a few steps of B's colour in red, green and blue.
        const uint32_t want = tw::platform::sim::monitor_colour(1);
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((*marker >> shift) & 0xFF), int((want >> shift) & 0xFF), 24) << std::hex << *marker;
        const json video = tw::testing::media_stream(tw::testing::probe_media(path), "video");
        EXPECT_EQ(video.value("width", 0), static_cast<int>(c.pw));
        EXPECT_EQ(video.value("height", 0), static_cast<int>(c.ph));
    }
}

TEST(RegionSelector, WithoutDisplaysNothingIsCreated) {
    tw::testing::DriverRun run("region-selector");
    auto out = run.run(R"({"monitors":[]})", std::vector<json>{open(std::nullopt), kState});
    ASSERT_EQ(out.size(), 2u) << run.log();
    EXPECT_EQ(out[0], json({{"err", "No displays available"}}));
    EXPECT_EQ(out[1], json({{"ok", nullptr}}));
}

TEST(RegionSelector, ASecondOpenShowsTheOpenWindowWhereItIs) {
    tw::testing::DriverRun run("region-selector");
    auto out = run.run(kTwoDisplays,
                       std::vector<json>{kClose, open(1),
                                         {{"window_action", {{"label", "region-selector"}, {"action", "hide"}}}},
                                         {{"window_action", {{"label", "main"}, {"action", "focus"}}}}, open(0),
                                         kState, kClose, kState, kClose});
    ASSERT_EQ(out.size(), 9u) << run.log();
    EXPECT_EQ(out[0], json({{"ok", nullptr}}));  // nothing open to close
    EXPECT_EQ(out[1], json({{"ok", nullptr}}));
    EXPECT_EQ(out[4], json({{"ok", nullptr}}));
    const json& s = out[5]["ok"];
    EXPECT_EQ(s["visible"], true);
    EXPECT_EQ(s["focused"], true);
    EXPECT_EQ(s["x"], 2400);  // on the pixels of the second display
    EXPECT_EQ(s["init_scripts"], json::array({hash(1920, 0, 1280, 720)}));
    EXPECT_EQ(out[6], json({{"ok", nullptr}}));
    EXPECT_EQ(out[7], json({{"ok", nullptr}}));  // closed and gone
    EXPECT_EQ(out[8], json({{"ok", nullptr}}));
}

}  // namespace
