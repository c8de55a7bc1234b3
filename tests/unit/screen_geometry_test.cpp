// The screen recorder's geometry and lists as tables: a region mapped onto displays of scale 1, 1.5 and 2 and at
// negative positions, the clamp to the display's mode, the crop's fit and its bottom-up rows, and the display
// and window lists' rounding, naming and order.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "recording/screen_crop.hpp"
#include "recording/screen_geometry.hpp"
#include "recording/screen_lists.hpp"

namespace tw::recording {
namespace {

using platform::MonitorInfo;

MonitorInfo display(std::string name, int32_t x, int32_t y, uint32_t w, uint32_t h, double s, bool primary = false) {
    return {std::move(name), x, y, w, h, s, primary};
}

TEST(ScreenRegion, MapsTheRectangleOntoTheDisplayUnderItsCentre) {
    const std::vector<MonitorInfo> one15 = {display("D1", 0, 0, 2560, 1440, 1.5, true)};
    const std::vector<MonitorInfo> two = {display("D1", 0, 0, 1920, 1080, 1.0, true),
                                          display("D2", 1920, 0, 3840, 2160, 2.0)};
    const std::vector<MonitorInfo> left = {display("L", -2000, 0, 2000, 1000, 2.0),
                                           display("P", 0, 0, 1920, 1080, 1.0, true)};
    struct Case {
        const char* what;
        std::vector<MonitorInfo> displays;
        RegionRect rect;
        RegionTarget expected;
    };
    const Case cases[] = {
        {"scale 1.5 rounds halves up", one15, {100, 100, 401, 201}, {"D1", 150, 150, 602, 302}},
        {"scale 1", two, {10, 20, 300, 200}, {"D1", 10, 20, 300, 200}},
        {"centre on the second display", two, {1900, 100, 200, 100}, {"D2", 1880, 200, 400, 200}},
        {"centre in both: the first listed wins", two, {950, 100, 100, 100}, {"D1", 950, 100, 100, 100}},
        {"negative display at scale 2", left, {-900, 10, 100, 50}, {"L", 200, 20, 200, 100}},
        {"centre on no display: the primary, negative offsets as 0", left, {-5000, -5000, 100, 100},
         {"P", 0, 0, 100, 100}},
    };
    for (const auto& c : cases) {
        auto got = resolve_region_target(c.displays, primary_display(c.displays), c.rect);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.expected) << c.what;
    }
}

TEST(ScreenRegion, FallsBackToThePrimaryThenTheFirstAndNamesNothingForANamelessDisplay) {
    const std::vector<MonitorInfo> none_primary = {display("", 100, 100, 800, 600, 1.0),
                                                   display("B", 5000, 0, 800, 600, 1.0)};
    auto got = resolve_region_target(none_primary, std::nullopt, {-900, -900, 50, 50});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->monitor_name, std::nullopt);
    EXPECT_EQ(got->x, 0u);

    auto empty = resolve_region_target({}, std::nullopt, {0, 0, 50, 50});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "No displays available");
}

TEST(ScreenRegion, SizesSaturateIntoTheUnsignedRange) {
    const std::vector<MonitorInfo> big = {display("D", 0, 0, 1920, 1080, 2.0, true)};
    auto got = resolve_region_target(big, std::nullopt, {0, 0, std::numeric_limits<int32_t>::max(), 10});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 4294967294u);
    EXPECT_EQ(round_saturating_u32(1e12), 4294967295u);
    EXPECT_EQ(round_saturating_u32(-0.5), 0u);
    EXPECT_EQ(round_saturating_u32(2.5), 3u);
}

TEST(ScreenRegion, ClampsToTheDisplayAndRefusesWhatIsTooSmall) {
    struct Case {
        RegionTarget region;
        std::optional<CropRegion> expected;  // none: too small
    };
    const Case cases[] = {
        {{{}, 100, 100, 301, 201}, CropRegion{true, 100, 100, 300, 200}},
        {{{}, 1900, 1070, 100, 100}, std::nullopt},
        {{{}, 5000, 0, 100, 100}, std::nullopt},
        {{{}, 0, 0, 4000, 3000}, CropRegion{true, 0, 0, 1920, 1080}},
        {{{}, 1904, 1064, 16, 16}, CropRegion{true, 1904, 1064, 16, 16}},
        {{{}, 1905, 0, 16, 16}, std::nullopt},
        {{{}, 3, 5, 17, 17}, CropRegion{true, 3, 5, 16, 16}},
    };
    for (const auto& c : cases) {
        auto got = clamp_region(c.region, 1920, 1080);
        if (c.expected) {
            ASSERT_TRUE(got) << c.region.x << "," << c.region.y;
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got) << c.region.x << "," << c.region.y;
            EXPECT_EQ(got.error(), "That region is too small to record");
        }
    }
    EXPECT_FALSE(clamp_region({{}, 0, 0, 100, 100}, 1, 1));
    EXPECT_FALSE(clamp_region({{}, 0, 0, 100, 100}, 0, 0));
}

TEST(ScreenCrop, FitsFramesByTheRegionsEdges) {
    struct Case {
        CropRegion crop;
        uint32_t w, h;
        CropFit expected;
    };
    const Case cases[] = {
        {{true, 100, 100, 300, 200}, 1920, 1080, CropFit::Fits},
        {{true, 1620, 880, 300, 200}, 1920, 1080, CropFit::Fits},    // ends exactly at the edges
        {{true, 1621, 880, 300, 200}, 1920, 1080, CropFit::Outside}, // one past the right edge
        {{true, 1620, 880, 300, 200}, 1280, 720, CropFit::Outside},  // the frame shrank
        {{true, 10, 10, 0, 20}, 1920, 1080, CropFit::Invalid},
        {{true, 4294967295u, 0, 2, 2}, 1920, 1080, CropFit::Invalid},  // right wraps to 1
    };
    for (const auto& c : cases) EXPECT_EQ(crop_fit(c.crop, c.w, c.h), c.expected) << c.crop.x << "," << c.crop.width;
}

TEST(ScreenCrop, CopiesRowsBottomUpFromAPaddedCopy) {
    // A 4 x 2 region mapped with a pitch of 32 bytes: row r holds bytes 100*r + column.
    const uint32_t w = 4, h = 2;
    const size_t pitch = 32;
    std::vector<uint8_t> mapped(pitch * h, 0xEE);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w * 4; ++c) mapped[r * pitch + c] = static_cast<uint8_t>(100 * r + c);
    std::vector<uint8_t> out;
    copy_rows_bottom_up(mapped, pitch, w, h, out);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out[0], 100);   // the bottom row first
    EXPECT_EQ(out[15], 115);
    EXPECT_EQ(out[16], 0);    // then the top row
    EXPECT_EQ(out[31], 15);

    // A buffer of the right size is reused; a mapping that ends inside the second row fills only what it holds.
    const uint8_t* before = out.data();
    std::vector<uint8_t> short_map(40, 7);
    copy_rows_bottom_up(short_map, pitch, w, h, out);
    EXPECT_EQ(out.data(), before);
    EXPECT_EQ(out[16], 7);
    EXPECT_EQ(out[31], 7);
    EXPECT_EQ(out[7], 7);
    EXPECT_EQ(out[8], 108);  // past the mapping: unchanged
}

TEST(ScreenLists, DisplaysInLogicalCoordinatesTowardZero) {
    const std::vector<MonitorInfo> displays = {
        display("\\\\.\\DISPLAY1", 0, 0, 2560, 1440, 1.5, true),
        display("", -1001, 0, 1000, 1000, 2.0),
        display("X", 1920, 0, 1920, 1080, 1.0),
    };
    const auto list = display_list(displays);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (DisplayInfo{0, "\\\\.\\DISPLAY1", 0, 0, 1706, 960, 1.5, true}));
    EXPECT_EQ(list[1], (DisplayInfo{1, "Display 2", -500, 0, 500, 500, 2.0, false}));
    EXPECT_EQ(list[2].isPrimary, false);
    EXPECT_EQ(list[2].index, 2u);
    EXPECT_EQ(json::encode(list[0]),
              R"({"index":0,"name":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1706,"height":960,"scaleFactor":1.5,"isPrimary":true})");

    // A display whose scale is not a number reads 0.
    EXPECT_EQ(display_list({display("N", 10, 10, 100, 100, std::nan(""))})[0].width, 0u);
    EXPECT_TRUE(display_list({}).empty());
}

TEST(ScreenLists, WindowsFilteredNamedAndSorted) {
    auto facts = [](int64_t h, std::u16string title, std::optional<std::u16string> image, int32_t w, int32_t ht) {
        return WindowFacts{h, std::move(title), std::move(image), true, w, ht};
    };
    std::vector<WindowFacts> in = {
        facts(1, u"   ", u"a.exe", 500, 500),                      // blank title
        facts(2, u"Setup", u"setup.exe", 500, 500),                 // a system surface
        facts(3, u"Setup ", u"setup.exe", 500, 500),                // not exactly one
        facts(4, u"Narrow", u"n.exe", 99, 600),                     // too narrow
        facts(5, u"Square", u"s.exe", 100, 100),
        facts(6, u"b tab", u"chrome.exe", 800, 600),
        facts(7, u"Editor", u"Code.exe", 800, 600),
        facts(8, u"a tab", u"chrome.exe", 800, 600),
        facts(9, u"Elevated", std::nullopt, 800, 600),              // owner name unreadable: the title
        facts(10, std::u16string{u'B', char16_t(0xD800), u'd'}, u"x.exe", 800, 600),  // not UTF-16
        facts(11, u"Program Manager", u"explorer.exe", 800, 600),
        WindowFacts{12, u"No rect", u"r.exe", false, 800, 600},
        facts(13, u"a tab", u"chrome.exe", 900, 700),               // equal keys keep their order
    };
    const auto list = window_list(in);
    std::vector<int64_t> ids;
    for (const auto& w : list) ids.push_back(w.windowId);
    EXPECT_EQ(ids, (std::vector<int64_t>{7, 9, 8, 13, 6, 5, 3}));
    EXPECT_EQ(list[1].ownerName, "Elevated");
    EXPECT_EQ(json::encode(list[0]), R"({"windowId":7,"ownerName":"Code.exe","title":"Editor","width":800,"height":600})");
    EXPECT_TRUE(window_list({}).empty());
}

}  // namespace
}  // namespace tw::recording
