// The desktop's windows as the window manager (openbox) and the programs (zenity) describe them.
#include <gtest/gtest.h>

#include "desktop/desktop_support.hpp"
#include "x11/windows.hpp"

namespace tw::testing {
namespace {

using platform::WindowHandle;

std::string hex(WindowHandle w) {
    return "0x" + (std::ostringstream() << std::hex << w).str();
}

Background zenity(const std::string& title) {
    return Background({"zenity", "--entry", "--title", title, "--text", "Type here"});
}

TEST(Windows, TheForegroundWindowHasTitlePidImageAndClass) {
    auto s = open_services();
    ASSERT_TRUE(s.windows);
    Background program = zenity("Alpha — window ✓");
    const WindowHandle w = wait_for_window(*s.windows, u"Alpha — window ✓");
    ASSERT_NE(w, 0);
    ASSERT_TRUE(wait_for_focus(*s.windows, w));

    EXPECT_EQ(s.windows->text_length(w), 16u);
    EXPECT_EQ(s.windows->text(w, 6), u"Alpha");  // room for five units and the terminating zero
    EXPECT_EQ(s.windows->process_id(w), static_cast<uint32_t>(program.pid()));
    EXPECT_EQ(s.windows->process_image_name(w), u"zenity");
    EXPECT_EQ(s.windows->class_name(w, 256), u"Zenity");
    EXPECT_TRUE(s.windows->is_visible(w));
    EXPECT_EQ(*s.windows->state(w), (platform::WindowState{.visible = true}));
    EXPECT_NE(s.windows->current_process_id(), s.windows->process_id(w));

    // The client area as xwininfo sees it; the window's rectangle adds openbox's frame around it.
    auto geometry = shell("xwininfo -id " + hex(w) +
                          " | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} "
                          "/Width/{w=$2} /Height/{h=$2} END{print x, y, w, h}'");
    ASSERT_TRUE(geometry);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(geometry->c_str(), "%d %d %d %d", &x, &y, &width, &height), 4);
    auto client = s.windows->client_rect(w);
    ASSERT_TRUE(client);
    EXPECT_EQ(*client, (platform::WindowRect{0, 0, width, height}));
    auto outer = s.windows->window_rect(w);
    ASSERT_TRUE(outer);
    EXPECT_LE(outer->left, x);
    EXPECT_LT(outer->top, y) << "the title bar is above the client area";
    EXPECT_GE(outer->right, x + width);
    EXPECT_GE(outer->bottom, y + height);

    // The fall-backs: WM_NAME without _NET_WM_NAME, the X-Resource pid without _NET_WM_PID.
    ASSERT_TRUE(shell("xprop -id " + hex(w) + " -remove _NET_WM_NAME -remove _NET_WM_PID"));
    ASSERT_TRUE(shell("xprop -id " + hex(w) + " -f WM_NAME 8u -set WM_NAME 'Wörd'"));
    EXPECT_TRUE(eventually([&] { return s.windows->text(w, 256) == u"Wörd"; }));
    EXPECT_EQ(s.windows->process_id(w), static_cast<uint32_t>(program.pid()));
}

TEST(Windows, AWindowThatDoesNotExistFailsAsGoneInWordsOfTheXServer) {
    auto s = open_services();
    ASSERT_TRUE(s.windows);
    const WindowHandle gone = 0x3fffff;
    const std::string kGone = "The window is gone: it was closed, and the X server no longer knows it";
    for (const auto& failed : {s.windows->window_rect(gone), s.windows->client_rect(gone)}) {
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, platform::WindowErrorKind::Gone);
        EXPECT_EQ(failed.error().message, kGone);
    }
    ASSERT_FALSE(s.windows->state(gone));
    EXPECT_EQ(s.windows->state(gone).error().message, kGone);
    EXPECT_FALSE(s.windows->is_visible(gone));
    EXPECT_EQ(s.windows->text(gone, 256), u"");
    EXPECT_EQ(s.windows->process_id(gone), 0u);
    EXPECT_EQ(s.windows->process_image_name(gone), std::nullopt);
    const auto focused = s.windows->set_foreground(gone);
    ASSERT_FALSE(focused);
    EXPECT_EQ(focused.error().message, "the window is gone");
    // A handle beyond the X ids, and the X errors by code, as the user reads them.
    EXPECT_EQ(s.windows->window_rect(WindowHandle{1} << 40).error().message, kGone);
    EXPECT_EQ(platform::x11::window_error_of(BadDrawable, "BadDrawable").message, kGone);
    const auto refused = platform::x11::window_error_of(BadMatch, "BadMatch (invalid parameter attributes)");
    EXPECT_EQ(refused.kind, platform::WindowErrorKind::Refused);
    EXPECT_EQ(refused.message, "The X server refused the request for the window (BadMatch (invalid parameter attributes))");
    EXPECT_EQ(platform::x11::window_error_of(BadAccess, "").message, "The X server refused the request for the window");
}

TEST(Windows, SetForegroundMovesTheFocusAndTheStackingOrderFollows) {
    auto s = open_services();
    ASSERT_TRUE(s.windows);
    Background first = zenity("First");
    const WindowHandle a = wait_for_window(*s.windows, u"First");
    ASSERT_TRUE(wait_for_focus(*s.windows, a));
    Background second = zenity("Second");
    const WindowHandle b = wait_for_window(*s.windows, u"Second");
    ASSERT_TRUE(wait_for_focus(*s.windows, b));

    auto order = [&] {
        std::vector<WindowHandle> out;
        EXPECT_TRUE(s.windows->enumerate_top_level([&](WindowHandle w) {
            if (w == a || w == b) out.push_back(w);
            return true;
        }));
        return out;
    };
    EXPECT_EQ(order(), (std::vector<WindowHandle>{b, a}));

    ASSERT_TRUE(s.windows->set_foreground(a));
    EXPECT_EQ(s.windows->foreground(), a);
    EXPECT_EQ(shell("xdotool getactivewindow"), std::to_string(a) + "\n");
    EXPECT_TRUE(eventually([&] { return order() == std::vector<WindowHandle>{a, b}; }));
    EXPECT_TRUE(s.windows->set_foreground(a)) << "already in front";
    ASSERT_TRUE(s.windows->set_foreground(b));
    EXPECT_EQ(s.windows->foreground(), b);

    // The enumeration stops when the visitor says so.
    size_t visited = 0;
    EXPECT_TRUE(s.windows->enumerate_top_level([&](WindowHandle) { return ++visited < 1; }));
    EXPECT_EQ(visited, 1u);

    // A minimised window is listed but not visible; a window typed as a utility is a tool window.
    ASSERT_TRUE(shell("xdotool windowminimize " + std::to_string(a)));
    EXPECT_TRUE(eventually([&] { return !s.windows->is_visible(a); }));
    EXPECT_EQ(order().size(), 2u);
    EXPECT_TRUE(s.windows->is_visible(b));
    ASSERT_TRUE(shell("xprop -id " + hex(b) +
                      " -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_UTILITY"));
    EXPECT_TRUE(eventually([&] { return s.windows->state(a)->minimised; }));
    EXPECT_TRUE(s.windows->state(b)->tool);
}

// Without a window manager: the input focus and the root's children stand for the EWMH lists.
TEST(WindowsWithoutManager, TheFocusAndTheWindowsComeFromTheServer) {
    auto s = open_services();
    ASSERT_TRUE(s.windows);
    ASSERT_FALSE(shell("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"))
        << "no window manager runs";
    Background first = zenity("First");
    const WindowHandle a = wait_for_window(*s.windows, u"First");
    ASSERT_NE(a, 0);
    Background second = zenity("Second");
    const WindowHandle b = wait_for_window(*s.windows, u"Second");
    ASSERT_NE(b, 0);
    ASSERT_TRUE(eventually([&] { return s.windows->is_visible(a) && s.windows->is_visible(b); }));

    ASSERT_TRUE(s.windows->set_foreground(a));
    EXPECT_EQ(s.windows->foreground(), a);
    ASSERT_TRUE(s.windows->set_foreground(b));
    EXPECT_EQ(s.windows->foreground(), b);
    std::vector<WindowHandle> order;
    EXPECT_TRUE(s.windows->enumerate_top_level([&](WindowHandle w) {
        if (w == a || w == b) order.push_back(w);
        return true;
    }));
    EXPECT_EQ(order, (std::vector<WindowHandle>{b, a})) << "raised last, listed first";
    auto outer = s.windows->window_rect(b);
    auto client = s.windows->client_rect(b);
    ASSERT_TRUE(outer && client);
    EXPECT_EQ(outer->right - outer->left, client->right) << "no frame";
}

}  // namespace
}  // namespace tw::testing
