// The window scan and the browser tab scan on the simulated desktop, the detector's poll-by-poll state, and
// the world-file fields they read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "base/text.hpp"
#include "meeting/detector.hpp"
#include "meeting/scan.hpp"
#include "sim/manual_clock.hpp"
#include "sim/world.hpp"

namespace tw::meeting {
namespace {

using platform::WindowHandle;
using platform::sim::SimAutomation;
using platform::sim::SimWindow;
using platform::sim::SimWindows;

MeetingDetection zoom(const char* title, std::optional<std::string> url = std::nullopt) {
    return {"zoom", title, std::move(url)};
}

// Windows open back to front: the last one added is the first that the scan meets.
struct Desktop {
    std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
    SimAutomation automation{windows};
    WindowHandle add(SimWindow w) { return windows->add(std::move(w)); }
};

TEST(MeetingScan, StopsAtTheFirstMatchInEnumerationOrder) {
    Desktop d;
    d.add({u"Meet – abc-defg-hij - Google Chrome", "Chrome_WidgetWin_1", "chrome.exe", 10});
    WindowHandle zoom_window = d.add({u"Zoom Meeting", "ZPContentViewWndClass", "Zoom.exe", 11});
    d.add({u"Inbox - Google Chrome", "Chrome_WidgetWin_1", "chrome.exe", 10});
    d.add({u"", "Chrome_WidgetWin_1", "chrome.exe", 10});  // untitled: neither counted nor sampled
    d.add({.title = u"Hidden - Google Chrome", .process = "chrome.exe", .pid = 10, .visible = false});
    d.add({u"Notes", "Notepad", "notepad.exe", 12});

    MeetingScan scan = scan_meeting_windows(*d.windows);
    EXPECT_EQ(scan.matched, zoom("Zoom Meeting"));
    EXPECT_EQ(scan.window, zoom_window);
    EXPECT_EQ(scan.titled_windows, 3u);  // Notes, Inbox, Zoom: the Meet window behind it is not reached
    EXPECT_EQ(scan.browser_windows, 1u);
    EXPECT_EQ(scan.sample_titles, std::vector<std::string>{"Inbox - Google Chrome"});
    EXPECT_EQ(
        json::encode(scan),
        R"({"matched":{"platform":"zoom","title":"Zoom Meeting","meeting_url":null},"browser_windows":1,)"
        R"("titled_windows":3,"sample_titles":["Inbox - Google Chrome"]})");
    EXPECT_EQ(find_meeting_window(*d.windows), zoom_window);

    d.windows->close(zoom_window);
    scan = scan_meeting_windows(*d.windows);
    EXPECT_EQ(scan.matched, (MeetingDetection{"google_meet", "Meet – abc-defg-hij", std::nullopt}));
    EXPECT_EQ(scan.browser_windows, 2u);
    EXPECT_EQ(find_meeting_window(*d.windows), scan.window);
}

TEST(MeetingScan, TheProcessNameDecidesAndOnlyWithoutItTheClass) {
    struct Case {
        const char* name;
        SimWindow window;
        std::optional<MeetingDetection> match;
        uint32_t browsers;
    };
    const Case cases[] = {
        {"process unknown, browser class: browser rules",
         {u"Zoom Meeting - Google Chrome", "Chrome_WidgetWin_1", "", 0},
         zoom("Zoom Meeting"),
         1},
        {"pid unknown, Firefox class",
         {u"Meet – abc-defg-hij", "MozillaWindowClass", "firefox.exe", 0},
         MeetingDetection{"google_meet", "Meet – abc-defg-hij", std::nullopt},
         1},
        {"process unknown, other class: native rules cannot match",
         {u"Zoom Meeting", "ZPFrame", "", 0},
         std::nullopt,
         0},
        {"process unknown, no class", {u"Zoom Meeting", "", "", 7}, std::nullopt, 0},
        {"known non-browser with a browser class",
         {u"Meet – abc-defg-hij", "Chrome_WidgetWin_1", "slack.exe", 9},
         std::nullopt,
         0},
        {"an image name with arc in it",
         {u"Zoom Meeting", "Windows.UI.Core", "SearchApp.exe", 9},
         zoom("Zoom Meeting"),
         1},
        {"native client in capitals",
         {u"Zoom Meeting 123 456 7890", "", "ZOOM.EXE", 9},
         zoom("Zoom Meeting 123 456 7890", "https://zoom.us/j/1234567890"),
         0},
    };
    for (const auto& c : cases) {
        Desktop d;
        d.add(c.window);
        MeetingScan scan = scan_meeting_windows(*d.windows);
        EXPECT_EQ(scan.matched, c.match) << c.name;
        EXPECT_EQ(scan.browser_windows, c.browsers) << c.name;
        EXPECT_EQ(scan.titled_windows, 1u) << c.name;
    }
}

TEST(MeetingScan, NoMatchReportsEveryVisibleTitledWindow) {
    Desktop d;
    for (const char16_t* t : {u"One - Google Chrome", u"   ", u"Three - Brave", u"Four - Arc", u"Five"})
        d.add({t, "", "chrome.exe", 10});
    d.add({u"Calculator", "", "calc.exe", 11});
    d.add({u"Zoom Meeting \xd800", "", "Zoom.exe", 12});  // an unpaired surrogate reads as U+FFFD
    MeetingScan scan = scan_meeting_windows(*d.windows);
    EXPECT_EQ(scan.matched, zoom("Zoom Meeting \uFFFD"));

    d.windows->close(scan.window);
    scan = scan_meeting_windows(*d.windows);
    EXPECT_EQ(scan.matched, std::nullopt);
    EXPECT_EQ(scan.window, 0);
    EXPECT_EQ(scan.titled_windows, 6u);
    EXPECT_EQ(scan.browser_windows, 5u);
    EXPECT_EQ(scan.sample_titles, (std::vector<std::string>{"Five", "Four - Arc", "Three - Brave"}));
    EXPECT_EQ(find_meeting_window(*d.windows), std::nullopt);
    EXPECT_EQ(json::encode(scan).substr(0, 15), R"({"matched":null)");

    d.windows->fail_enumeration(true);
    scan = scan_meeting_windows(*d.windows);
    EXPECT_EQ(scan.titled_windows, 0u);
    EXPECT_TRUE(scan.sample_titles.empty());
}

TEST(MeetingTabScan, SearchesVisibleBrowserWindowsAndBalancesTheLayer) {
    Desktop d;
    const std::vector<std::u16string> meet_tab = {u"Meet – abc-defg-hij"};
    d.add({.title = u"Notes", .process = "notepad.exe", .pid = 5, .tabs = meet_tab});  // not a browser
    d.add({.title = u"Hidden", .process = "chrome.exe", .pid = 6, .visible = false, .tabs = meet_tab});
    EXPECT_FALSE(meeting_tab_open(*d.windows, &d.automation));
    EXPECT_EQ(d.automation.initializations(), 0u);  // no browser window: the layer is not touched

    WindowHandle browser = d.add({.title = u"Inbox - Google Chrome", .process = "chrome.exe", .pid = 6});
    EXPECT_FALSE(meeting_tab_open(*d.windows, &d.automation));

    struct Case {
        const char16_t* tab;
        bool meeting;
    };
    const Case cases[] = {
        {u"Meet – abc-defg-hij", true},
        {u"ZOOM WEBINAR – All hands", true},
        {u"Join · zoom.us/wc/42/join", true},
        {u"Chat | Microsoft Teams", false},
        {u"Standup call | Microsoft Teams", true},
        {u"Standup call", false},
    };
    for (const auto& c : cases) {
        d.windows->set_tabs(browser, {u"Inbox", c.tab});
        EXPECT_EQ(meeting_tab_open(*d.windows, &d.automation), c.meeting) << utf16_to_utf8(c.tab);
    }
    EXPECT_EQ(d.automation.initializations(), 1u + std::size(cases));
    EXPECT_EQ(d.automation.releases(), d.automation.initializations());
    EXPECT_EQ(d.automation.searches_alive(), 0);

    // A background meeting tab is found while the window scan finds nothing.
    d.windows->set_tabs(browser, {u"Inbox", u"Meet – abc-defg-hij", u"Docs"});
    EXPECT_EQ(scan_meeting_windows(*d.windows).matched, std::nullopt);
    EXPECT_TRUE(meeting_tab_open(*d.windows, &d.automation));

    // The processes whose tabs were read: a window that lists no tab was not read.
    d.windows->set_tabs(browser, {u"Inbox"});
    EXPECT_EQ(scan_meeting_tabs(*d.windows, &d.automation).readable, std::set<uint32_t>{6});
    d.windows->set_tabs(browser, {});
    EXPECT_EQ(scan_meeting_tabs(*d.windows, &d.automation).readable, std::set<uint32_t>{});

    // An untitled window of an unknown process is searched when its class is a browser's.
    d.add({.class_name = "MozillaWindowClass", .tabs = {u"Meet – xyz-abcd-efg"}});
    EXPECT_TRUE(meeting_tab_open(*d.windows, &d.automation));

    d.automation.fail_object(true);
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(meeting_tab_open(*d.windows, &d.automation));
    EXPECT_EQ(d.automation.releases(), d.automation.initializations());
    EXPECT_FALSE(meeting_tab_open(*d.windows, nullptr));
}

// Polls of one detector thread: what each reports, and when the tab scan runs.
TEST(MeetingTracker, ReportsEachMeetingOnceAndItsEndOnTheSecondMiss) {
    const MeetingScan none{};
    MeetingScan first{.matched = zoom("Zoom Meeting")};
    MeetingScan renamed{.matched = zoom("Zoom Meeting 123 456 7890", "https://zoom.us/j/1234567890")};
    struct Poll {
        const MeetingScan* scan;
        bool tab;
        bool detected;
        bool ended;
        std::optional<uint32_t> diagnostic;
        bool tab_scanned;
    };
    const Poll polls[] = {
        {&none, true, false, false, 1, false},  // no current meeting: no tab scan, however many tabs
        {&none, false, false, false, 2, false},
        {&first, false, true, false, std::nullopt, false},
        {&first, false, false, false, std::nullopt, false},
        {&none, false, false, false, std::nullopt, true},    // missed once
        {&first, false, false, false, std::nullopt, false},  // seen again: nothing
        {&renamed, false, true, false, std::nullopt,
         false},                                          // a new title is a new meeting, with no end between
        {&none, true, false, false, std::nullopt, true},  // a meeting tab keeps it going
        {&none, false, false, false, std::nullopt, true},
        {&none, true, false, false, std::nullopt, true},  // a tab disarms the miss
        {&none, false, false, false, std::nullopt, true},
        {&none, false, false, true, std::nullopt, true},  // second miss in a row: ended
        {&none, false, false, false, 1, false},           // the diagnostic count starts again
        {&none, false, false, false, 2, false},
        {&none, false, false, false, 3, false},
        {&none, false, false, false, std::nullopt, false},
    };
    MeetingTracker tracker;
    int index = 0;
    for (const auto& p : polls) {
        bool scanned = false;
        MeetingProbes probes{.tabs = [&] { return scanned = true, TabScan{.meeting_tab = p.tab}; }};
        PollOutcome o = tracker.poll(*p.scan, probes);
        EXPECT_EQ(o.detected.has_value(), p.detected) << "poll " << index;
        if (o.detected) {
            EXPECT_EQ(*o.detected, *p.scan->matched) << "poll " << index;
        }
        EXPECT_EQ(o.ended, p.ended) << "poll " << index;
        EXPECT_EQ(o.diagnostic, p.diagnostic) << "poll " << index;
        EXPECT_EQ(scanned, p.tab_scanned) << "poll " << index;
        ++index;
    }
}

// A meeting seen last in a browser window whose tabs cannot be read lasts while that browser records from the
// sound server; a readable browser is judged by its tabs, and other meetings by their windows and tabs.
TEST(MeetingTracker, ABrowserMeetingWhoseTabsCannotBeReadLastsWhileItsBrowserRecords) {
    const MeetingScan none{};
    const MeetingScan meet{.matched = MeetingDetection{"google_meet", "Meet – abc-defg-hij", std::nullopt},
                           .window = 7,
                           .browser = true};
    const MeetingScan native{.matched = zoom("Zoom Meeting"), .window = 8};
    constexpr uint32_t kBrowser = 40, kZoom = 41;
    struct Poll {
        const MeetingScan* scan;
        std::set<uint32_t> readable;  // the processes whose tabs the tab scan read (none with a meeting)
        std::set<uint32_t> recording;
        bool detected;
        bool ended;
        std::optional<uint32_t> asked;  // the process asked about, when one is
    };
    const Poll polls[] = {
        {&meet, {}, {kBrowser}, true, false, std::nullopt},
        {&none, {}, {kBrowser}, false, false, kBrowser},  // shown tab elsewhere, the call still records
        {&none, {}, {kBrowser}, false, false, kBrowser},
        {&none, {}, {kZoom}, false, false, kBrowser},     // another program's microphone does not count
        {&none, {}, {kBrowser}, false, false, kBrowser},  // and a miss is disarmed as by a tab
        {&none, {}, {}, false, false, kBrowser},          // the call ended: missed once
        {&none, {}, {}, false, true, kBrowser},           // ended on the second poll
        {&meet, {}, {}, true, false, std::nullopt},
        {&none, {kBrowser}, {kBrowser}, false, false, std::nullopt},  // tabs readable: they alone decide
        {&none, {kBrowser}, {kBrowser}, false, true, std::nullopt},
        {&native, {}, {kZoom}, true, false, std::nullopt},
        {&none, {}, {kZoom}, false, false, std::nullopt},  // a meeting client's window: its window decides
        {&none, {}, {kZoom}, false, true, std::nullopt},
    };
    MeetingTracker tracker;
    int index = 0;
    for (const auto& p : polls) {
        std::optional<uint32_t> asked;
        MeetingProbes probes{
            .tabs = [&] { return TabScan{.readable = p.readable}; },
            .process_of = [&](WindowHandle w) { return w == 7 ? kBrowser : w == 8 ? kZoom : 0; },
            .recording = [&](uint32_t pid) { return asked = pid, p.recording.contains(pid); },
        };
        PollOutcome o = tracker.poll(*p.scan, probes);
        EXPECT_EQ(o.detected.has_value(), p.detected) << "poll " << index;
        EXPECT_EQ(o.ended, p.ended) << "poll " << index;
        EXPECT_EQ(asked, p.asked) << "poll " << index;
        ++index;
    }

    // Where the desktop cannot tell (no sound server probe) the window of a match is not even looked up.
    MeetingTracker parts;
    bool looked_up = false;
    MeetingProbes tabs_only{.tabs = [] { return TabScan{}; },
                            .process_of = [&](WindowHandle) { return looked_up = true, kBrowser; }};
    EXPECT_TRUE(parts.poll(meet, tabs_only).detected);
    EXPECT_FALSE(parts.poll(none, tabs_only).ended);
    EXPECT_TRUE(parts.poll(none, tabs_only).ended);
    EXPECT_FALSE(looked_up);
}

TEST(MeetingWorldFile, TabsAutomationAndClock) {
    auto world = platform::sim::parse_world(nlohmann::json::parse(R"({
        "clock": "manual", "automation_fails": true,
        "windows": [{"title": "Inbox - Google Chrome", "process": "chrome.exe", "pid": 3,
                     "tabs": ["Inbox", "Meet – abc-defg-hij"]}]})"));
    ASSERT_TRUE(world) << world.error();
    EXPECT_NE(std::dynamic_pointer_cast<platform::sim::ManualClock>(world->clock), nullptr);
    EXPECT_EQ(world->services().automation, world->automation);
    auto h = world->windows->find("Inbox - Google Chrome");
    EXPECT_EQ(world->windows->tabs(h), (std::vector<std::u16string>{u"Inbox", u"Meet – abc-defg-hij"}));
    EXPECT_FALSE(meeting_tab_open(*world->windows, world->automation.get()));
    world->automation->fail_object(false);
    EXPECT_TRUE(meeting_tab_open(*world->windows, world->automation.get()));

    struct Refusal {
        const char* doc;
        const char* error;
    };
    const Refusal refusals[] = {
        {R"({"windows":[{"tabs":"Inbox"}]})", "world file: windows[0].tabs must be an array of strings"},
        {R"({"windows":[{"tabs":["a", 1]}]})", "world file: windows[0].tabs must be an array of strings"},
        {R"({"automation_fails":"yes"})", "world file: automation_fails must be a boolean"},
        {R"({"clock":"fast"})", "world file: clock must be \"steady\" or \"manual\""},
    };
    for (const auto& r : refusals) {
        auto bad = platform::sim::parse_world(nlohmann::json::parse(r.doc));
        ASSERT_FALSE(bad) << r.doc;
        EXPECT_EQ(bad.error(), r.error);
    }
}

}  // namespace
}  // namespace tw::meeting
