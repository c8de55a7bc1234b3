// The monitor list of a real X server: Xvfb's one screen, then monitors made with xrandr --setmonitor.
#include <gtest/gtest.h>

#include "desktop/desktop_support.hpp"
#include "support/scoped_env.hpp"

namespace tw::testing {
namespace {

using platform::MonitorInfo;

TEST(Monitors, TheScreenIsOnePrimaryMonitorWithHandlesAndModes) {
    auto s = open_services();
    ASSERT_TRUE(s.monitors);
    auto list = s.monitors->enumerate();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const MonitorInfo& m = list->front();
    EXPECT_EQ(m.device_name, "screen");
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.width, 1920u);
    EXPECT_EQ(m.height, 1080u);
    EXPECT_TRUE(m.primary);
    EXPECT_EQ(m.scale_factor, 1.0);

    auto handles = s.monitors->handles();
    ASSERT_TRUE(handles);
    ASSERT_EQ(handles->size(), 1u);
    EXPECT_EQ(s.monitors->monitor_at(1919, 1079), handles->front());
    EXPECT_EQ(s.monitors->monitor_at(1920, 0), std::nullopt);
    auto display = s.monitors->display(handles->front());
    ASSERT_TRUE(display);
    EXPECT_EQ(display->device_name, "screen");
    EXPECT_EQ(display->x + int64_t{display->width}, 1920);
    EXPECT_EQ(display->y + int64_t{display->height}, 1080);
    EXPECT_TRUE(display->primary);
    const std::string kGone =
        "The display is no longer connected: the X server's list of monitors changed; pick the display again";
    EXPECT_EQ(s.monitors->display(handles->front() + 1).error(), kGone);
    auto mode = s.monitors->resolution(handles->front());
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode, (platform::MonitorSize{1920, 1080}));
    EXPECT_EQ(s.monitors->resolution(0).error(), kGone);
}

TEST(Monitors, TwoMonitorsKeepTheServersOrderPositionsAndPrimary) {
    auto s = open_services();
    ASSERT_TRUE(s.monitors);
    auto wait_for = [&](const std::vector<std::string>& names) {
        std::vector<MonitorInfo> list;
        const bool listed = eventually([&] {
            auto r = s.monitors->enumerate();
            list = r ? *r : std::vector<MonitorInfo>{};
            std::vector<std::string> now;
            for (const auto& m : list) now.push_back(m.device_name);
            return now == names;
        });
        EXPECT_TRUE(listed) << "monitors " << ::testing::PrintToString(names);
        return list;
    };
    // The screen split in two side by side, neither primary: the first one is.
    ASSERT_TRUE(
        shell("xrandr --setmonitor left 800/211x1080/286+0+0 screen && "
              "xrandr --setmonitor right 1120/296x1080/286+800+0 none"));
    auto list = wait_for({"left", "right"});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].x, 0);
    EXPECT_EQ(list[0].width, 800u);
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[1].x, 800);
    EXPECT_EQ(list[1].y, 0);
    EXPECT_EQ(list[1].width, 1120u);
    EXPECT_EQ(list[1].height, 1080u);
    EXPECT_FALSE(list[1].primary);

    // The right one made primary: the server lists it first.
    ASSERT_TRUE(
        shell("xrandr --delmonitor right && xrandr --setmonitor '*right' 1120/296x1080/286+800+0 none"));
    list = wait_for({"right", "left"});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[0].x, 800);
    EXPECT_FALSE(list[1].primary);

    // The handles answer from the same list, in its order.
    auto handles = s.monitors->handles();
    ASSERT_TRUE(handles);
    ASSERT_EQ(handles->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto display = s.monitors->display((*handles)[i]);
        ASSERT_TRUE(display);
        EXPECT_EQ(display->x, list[i].x);
        EXPECT_EQ(display->primary, list[i].primary);
    }
    auto at_left = s.monitors->monitor_at(799, 1079);
    ASSERT_TRUE(at_left);
    EXPECT_EQ(s.monitors->display(*at_left)->device_name, "left");
    EXPECT_EQ(s.monitors->resolution((*handles)[0])->width, 1120u);  // "right", listed first as the primary
}

TEST(Monitors, TheScaleFactorFollowsGdkScaleElseTheXftDpiResource) {
    auto s = open_services();
    ASSERT_TRUE(s.monitors);
    auto scale = [&] {
        auto list = s.monitors->enumerate();
        return list && !list->empty() ? list->front().scale_factor : -1.0;
    };
    ASSERT_TRUE(shell("echo 'Xft.dpi: 144' | xrdb -merge"));
    EXPECT_EQ(scale(), 1.5);
    struct Case {
        const char* gdk_scale;
        double expected;
    };
    for (const Case& c : {Case{"2", 2.0}, Case{"0", 1.5}, Case{"1.5", 1.5}, Case{"", 1.5}}) {
        test::ScopedEnv env("GDK_SCALE", c.gdk_scale);
        EXPECT_EQ(scale(), c.expected) << "GDK_SCALE=" << c.gdk_scale;
    }
    ASSERT_TRUE(shell("xrdb -remove"));
    EXPECT_EQ(scale(), 1.0);
}

}  // namespace
}  // namespace tw::testing
