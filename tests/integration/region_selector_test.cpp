// The region-selector window through the scenario driver: which display it covers, the location hash its page
// starts with, its geometry and options, a second open, and the close.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/driver_run.hpp"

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
    // Given to the framework in logical values; the framework places it with the primary display's scale (1).
    EXPECT_EQ(s["init_scripts"], json::array({"window.location.hash = '#region-selector?dx=1920&dy=0&dw=1280&dh=720';"}));
    EXPECT_EQ(s["options"]["x"], 1920.0);
    EXPECT_EQ(s["options"]["y"], 0.0);
    EXPECT_EQ(s["options"]["width"], 1280.0);
    EXPECT_EQ(s["options"]["height"], 720.0);
    EXPECT_EQ(std::vector<int64_t>({s["x"], s["y"], s["width"], s["height"]}),
              std::vector<int64_t>({1920, 0, 1280, 720}));
    const json want_options = {{"skip_taskbar", true},   {"resizable", false},      {"visible", false},
                               {"transparent", true},    {"decorations", false},    {"always_on_top", true},
                               {"always_on_bottom", false}, {"focused", true},      {"focusable", true},
                               {"closable", true},       {"minimizable", true},     {"maximizable", true},
                               {"maximized", false},     {"content_protected", false}, {"shadow", true}};
    for (const auto& [key, value] : want_options.items()) EXPECT_EQ(s["options"][key], value) << key;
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
    EXPECT_EQ(s["x"], 1920);
    EXPECT_EQ(s["init_scripts"], json::array({hash(1920, 0, 1280, 720)}));
    EXPECT_EQ(out[6], json({{"ok", nullptr}}));
    EXPECT_EQ(out[7], json({{"ok", nullptr}}));  // closed and gone
    EXPECT_EQ(out[8], json({{"ok", nullptr}}));
}

}  // namespace
