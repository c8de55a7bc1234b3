// Screenshots through the scenario driver: the desktop's PowerShell stand-in copies the simulated primary
// display into a real PNG in the data folder, whatever the folder's name holds; its failures reach the caller.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/driver_run.hpp"
#include "support/png_picture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using tw::testing::Picture;
using tw::testing::read_png;

const json kShot = {{"cmd", "take_screenshot"}, {"args", {{"mode", "primary"}}}};

TEST(Screenshot, HoldsThePrimaryDisplayOnlyAndASecondShotGetsItsOwnName) {
    // The other display lies left of the primary one and comes first in the list.
    const std::string world = R"({
      "monitors": [{"x": -1920, "width": 1920, "height": 1080, "color": "#00FF00"},
                   {"width": 1280, "height": 720, "primary": true, "color": "#2060C0"}],
      "windows": [{"title": "Notes", "rect": [100, 100, 400, 300], "color": "#E0A020"},
                  {"title": "Other", "rect": [-1000, 100, -500, 300], "color": "#FF00FF"},
                  {"title": "Across", "rect": [-100, 600, 100, 700], "color": "#FFFFFF"}]})";
    tw::testing::DriverRun run("screenshot");
    run.with_data_home();
    auto out = run.run(world, std::vector<json>{kShot, {{"cmd", "take_screenshot"}, {"args", {{"mode", ""}}}}});
    ASSERT_EQ(out.size(), 2u) << run.log();
    ASSERT_TRUE(out[0].contains("ok")) << out[0];
    ASSERT_TRUE(out[1].contains("ok")) << out[1];
    const fs::path first = out[0]["ok"].get<std::string>(), second = out[1]["ok"].get<std::string>();
    EXPECT_EQ(first.parent_path(), run.data_dir());
    EXPECT_TRUE(first.filename().string().starts_with("screenshot_")) << first;
    EXPECT_NE(first, second);
    if (first.stem().string().substr(0, 26) == second.stem().string().substr(0, 26)) {
        EXPECT_EQ(second.stem().string(), first.stem().string() + "_2");
    }
    EXPECT_NE(run.log().find("Screenshot saved: " + first.string() + "\n"), std::string::npos) << run.log();

    Picture p = read_png(first);
    ASSERT_EQ(p.width, 1280u);
    ASSERT_EQ(p.height, 720u);
    using Px = std::vector<unsigned char>;
    EXPECT_EQ(p.at(10, 10), (Px{0x20, 0x60, 0xC0}));
    EXPECT_EQ(p.at(200, 200), (Px{0xE0, 0xA0, 0x20}));
    EXPECT_EQ(p.at(0, 650), (Px{0xFF, 0xFF, 0xFF}));  // the part of a window that reaches over
    EXPECT_EQ(p.at(150, 650), (Px{0x20, 0x60, 0xC0}));
    size_t other = 0;
    for (unsigned y = 0; y < p.height; ++y)
        for (unsigned x = 0; x < p.width; ++x)
            if (p.at(x, y) == Px{0x00, 0xFF, 0x00} || p.at(x, y) == Px{0xFF, 0x00, 0xFF}) ++other;
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(read_png(second).width, 1280u);
}

TEST(Screenshot, AQuoteInTheFolderNameStaysInThePath) {
    // U+2019 ends a single-quoted PowerShell string as "'" does.
    for (const std::string user : {"it's", "O\u2019Brien", "a\u2018b\u201Ac\u201Bd''"}) {
        SCOPED_TRACE(user);
        tw::testing::DriverRun run("screenshot");
        const fs::path home = run.dir() / user / "data";
        run.with_env("XDG_DATA_HOME=\"" + home.string() + "\"");
        auto out = run.run(R"({"monitors":[{"width":640,"height":480,"primary":true}]})", std::vector<json>{kShot});
        ASSERT_EQ(out.size(), 1u) << run.log();
        ASSERT_TRUE(out[0].contains("ok")) << out[0] << run.log();
        const fs::path file = out[0]["ok"].get<std::string>();
        EXPECT_EQ(file.parent_path(), home / "org.tallowick.desktop");
        EXPECT_EQ(read_png(file).width, 640u);
        EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    }
}

TEST(Screenshot, ARegionOrAWindowIsAStillOfTheCaptureAtItsExactSize) {
    // The region lies on the second display, over a window; the window is covered by another.
    const std::string world = R"({
      "monitors": [{"width": 1280, "height": 720, "primary": true, "color": "#2060C0"},
                   {"name": "\\\\.\\DISPLAY2", "x": 1280, "width": 800, "height": 600, "color": "#20A040"}],
      "windows": [{"title": "Notes", "rect": [1380, 0, 1780, 300], "color": "#E0A020"},
                  {"title": "Cover", "rect": [1300, 0, 1900, 400], "color": "#FFFFFF"},
                  {"title": "Tiny", "rect": [0, 0, 50, 50], "minimised": true}]})";
    struct Case {
        const char* name;
        json args;
        unsigned width, height;
        // Where the frame counter leaves the colour: the bottom halves of the frame's 64-row tiles.
        std::vector<std::pair<std::pair<unsigned, unsigned>, std::vector<unsigned char>>> pixels;
        std::string error;
    };
    using Px = std::vector<unsigned char>;
    const std::vector<Case> cases = {
        {"a region over the cover's edge, at its odd size",
         {{"mode", "region"}, {"rect", {{"x", 1850}, {"y", 300}, {"width", 101}, {"height", 151}}}},
         101,
         151,
         {{{20, 10}, Px{0xFF, 0xFF, 0xFF}},
          {{90, 10}, Px{0x20, 0xA0, 0x40}},
          {{20, 140}, Px{0x20, 0xA0, 0x40}}},
         ""},
        {"a region reaching past the display, clamped",
         {{"mode", "region"}, {"rect", {1200, 650, 200, 200}}},
         80,
         70,
         {{{40, 40}, Px{0x20, 0x60, 0xC0}}},
         ""},
        {"the covered window, its own pixels",
         {{"mode", "window"}, {"windowId", 65552}},
         400,
         300,
         {{{200, 40}, Px{0xE0, 0xA0, 0x20}}, {{200, 296}, Px{0xE0, 0xA0, 0x20}}},
         ""},
        {"a minimised window",
         {{"mode", "window"}, {"windowId", 65584}},
         0,
         0,
         {},
         "That window is minimized or too small to record \u2014 restore it and try again"},
        {"a window that is not there",
         {{"mode", "window"}, {"windowId", 99}},
         0,
         0,
         {},
         "That window is no longer available \u2014 pick it again from the list"},
        {"an empty region",
         {{"mode", "region"}, {"rect", {0, 0, 0, 50}}},
         0,
         0,
         {},
         "Invalid region rect: width=0 height=50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::testing::DriverRun run("screenshot");
        run.with_data_home();
        auto out = run.run(world, std::vector<json>{{{"cmd", "take_screenshot"}, {"args", c.args}}});
        ASSERT_EQ(out.size(), 1u) << run.log();
        if (!c.error.empty()) {
            EXPECT_EQ(out[0].value("err", json()), c.error) << out[0];
            continue;
        }
        ASSERT_TRUE(out[0].contains("ok")) << out[0] << run.log();
        const fs::path file = out[0]["ok"].get<std::string>();
        EXPECT_EQ(file.parent_path(), run.data_dir());
        EXPECT_NE(run.log().find("Screenshot saved: " + file.string() + "\n"), std::string::npos)
            << run.log();
        const Picture p = read_png(file);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        for (const auto& [at, colour] : c.pixels)
            EXPECT_EQ(p.at(at.first, at.second), colour) << at.first << "," << at.second;
    }
}

TEST(Screenshot, FailuresOfTheScreenCopy) {
    struct Case {
        const char* name;
        const char* world;
        std::string error;  // after the data folder's file name when it ends in "/"
    };
    const std::vector<Case> cases = {
        {"the save fails", R"({"programs":{"save_fails":true}})",
         "Screenshot failed: Exception calling \"Save\" with \"1\" argument(s): \"A generic error occurred in "
         "GDI+.\"\nAt line:1 char:318\n+ CategoryInfo          : NotSpecified: (:) [], "
         "MethodInvocationException\n+ FullyQualifiedErrorId : ExternalException\n"},
        {"no primary screen: nothing written", R"({"monitors":[{"x":100,"width":640,"height":480}]})",
         "Screenshot failed: the screen copy ended without writing /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tw::testing::DriverRun run("screenshot");
        run.with_data_home();
        auto out = run.run(c.world, std::vector<json>{kShot});
        ASSERT_EQ(out.size(), 1u) << run.log();
        ASSERT_TRUE(out[0].contains("err")) << out[0];
        std::string want = c.error;
        if (want.ends_with("/")) {
            want.pop_back();
            ASSERT_TRUE(out[0]["err"].get<std::string>().starts_with(want + (run.data_dir() / "screenshot_").string()))
                << out[0];
        } else {
            EXPECT_EQ(out[0]["err"], want);
        }
        EXPECT_EQ(run.log().find("Screenshot saved"), std::string::npos);
    }
}

}  // namespace
