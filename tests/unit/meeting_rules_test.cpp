// The meeting rules as tables: titles, tab names, process and class names.
#include <gtest/gtest.h>

#include <string>

#include "meeting/rules.hpp"
#include "meeting/unicode_lower.hpp"

namespace tw::meeting {
namespace {

TEST(UnicodeLowercase, FollowsTheCharacterDataBeyondAscii) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"ZOOM Meeting 42", "zoom meeting 42"},
        {"ÀÉÎÕÜ Ñ Ÿ", "àéîõü ñ ÿ"},      // Latin-1, and Ÿ whose small form is in Latin-1
        {"ĀĂĄĆ Ǆ ǅ Ȁ", "āăąć ǆ ǆ ȁ"},    // Latin Extended-A and -B, title-case digraphs
        {"ΣΥΣΚΕΨΗ Ά Ω", "συσκεψη ά ω"},  // Greek
        {"ВСТРЕЧА Ё Ѣ", "встреча ё ѣ"},  // Cyrillic
        {"ԱԲ ႠႡ ẞ Ḁ", "աբ ⴀⴁ ß ḁ"},      // Armenian, Georgian, Latin Extended Additional
        {"\u212a\u212b \uff3a \U00010400",
         "k\u00e5 \uff5a \U00010428"},  // Kelvin and Angstrom signs, wide, Deseret
        {"İ", "i\u0307"},               // the one mapping to two characters
        {"ß ǉ ‐ 日本", "ß ǉ ‐ 日本"},   // no lower-case form: unchanged
        {"A\xff"
         "B",
         "a\uFFFDb"},  // a malformed byte
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.in;
    // From UTF-16, as the desktop reports names.
    EXPECT_EQ(unicode_lowercase(std::u16string_view(u"ZOOM.EXE")), "zoom.exe");
    EXPECT_EQ(unicode_lowercase(std::u16string_view(u"\u00c4\u212a-\xd800")), "\u00e4k-\uFFFD");
}

TEST(MeetingRules, BrowserProcessesAndClasses) {
    for (const char* name :
         {"chrome.exe", "brave.exe", "arc.exe", "msedge.exe", "firefox.exe", "searchapp.exe"})
        EXPECT_TRUE(is_browser_process(name)) << name;
    for (const char* name : {"zoom.exe", "ms-teams.exe", "notepad.exe", "opera.exe"})
        EXPECT_FALSE(is_browser_process(name)) << name;
    for (const char* cls :
         {"Chrome_WidgetWin_1", "chrome_widgetwin_0", "MozillaWindowClass", "MOZILLAWINDOWCLASSx"})
        EXPECT_TRUE(is_browser_class(cls)) << cls;
    for (const char* cls : {"", "Chrome", "xChrome_WidgetWin_1", "Notepad"})
        EXPECT_FALSE(is_browser_class(cls)) << cls;
}

TEST(MeetingRules, LinuxProcessAndClassNames) {
    // Executables as /proc names them (no extension) and what the rules make of their windows.
    enum Kind { kBrowser, kZoomClient, kTeamsClient, kOther };
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"chrome", kBrowser},
        {"google-chrome", kBrowser},
        {"google-chrome-stable", kBrowser},
        {"chromium", kBrowser},
        {"chromium-browser", kBrowser},
        {"msedge", kBrowser},
        {"microsoft-edge", kBrowser},
        {"brave", kBrowser},
        {"brave-browser", kBrowser},
        {"firefox", kBrowser},
        {"firefox-esr", kBrowser},
        {"vivaldi", kBrowser},
        {"vivaldi-bin", kBrowser},
        {"opera", kBrowser},
        {"zoom", kZoomClient},
        {"zoomlauncher", kZoomClient},
        {"teams", kTeamsClient},
        {"teams-insiders", kTeamsClient},
        {"teams-for-linux", kTeamsClient},
        {"chromium-browse", kBrowser},  // /proc's comm cuts a name to 15 characters
        {"chromium-brow", kOther},      // a shorter name is not a cut one
        {"operator", kOther},           // whole names, not words
        {"opera.exe", kOther},          // Windows image names keep their own rule
        {"vivaldi.exe", kOther},
        {"zenity", kOther},
    };
    for (const auto& c : cases) {
        const bool browser = is_browser_process(c.name);
        auto zoom = classify_native_window(c.name, "Zoom Meeting");
        auto teams = classify_native_window(c.name, "Weekly meeting | Microsoft Teams");
        EXPECT_EQ(browser, c.kind == kBrowser) << c.name;
        EXPECT_EQ(!browser && zoom && zoom->platform == "zoom", c.kind == kZoomClient) << c.name;
        EXPECT_EQ(!browser && teams && teams->platform == "teams", c.kind == kTeamsClient) << c.name;
    }
    // WM_CLASS classes, which decide for a window whose process cannot be named.
    for (const char* cls : {"Google-chrome", "Chromium", "chromium-browser", "Microsoft-edge",
                            "Brave-browser", "Vivaldi-stable", "Opera", "firefox", "Firefox-esr"})
        EXPECT_TRUE(is_browser_class(cls)) << cls;
    for (const char* cls : {"zoom", "teams-for-linux", "Zenity", "Chromium-app"})
        EXPECT_FALSE(is_browser_class(cls)) << cls;
}

TEST(MeetingRules, StripBrowserSuffix) {
    struct Case {
        const char* title;
        const char* stripped;
    };
    const Case cases[] = {
        {"Meet – abc-defg-hij - Google Chrome", "Meet – abc-defg-hij"},
        {"Inbox - Brave", "Inbox"},
        {"Inbox - Arc", "Inbox"},
        {"Inbox - Microsoft\u00a0Edge", "Inbox"},
        {"Inbox - Microsoft Edge", "Inbox"},
        {"Inbox \u2014 Mozilla Firefox", "Inbox"},
        {"Inbox - Mozilla Firefox", "Inbox - Mozilla Firefox"},  // a hyphen where Firefox writes an em dash
        {"Inbox - google chrome", "Inbox - google chrome"},      // capitals as written
        {"A - Arc - Arc", "A"},                                  // every occurrence
        {"A - Google Chrome B", "A B"},                          // wherever it stands
        {"Tab - Google - Brave Chrome", "Tab - Google Chrome"},  // in list order: Chrome is gone before Brave
        {"  Inbox   - Google Chrome", "Inbox"},                  // trimmed
        {" - Google Chrome", ""},
        {"Meet – abc-defg-hij - Chromium", "Meet – abc-defg-hij"},
        {"Inbox - Vivaldi", "Inbox"},
        {"Inbox - Opera", "Inbox"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_browser_suffix(c.title), c.stripped) << c.title;
}

TEST(MeetingRules, NormalizeMeetingText) {
    EXPECT_EQ(normalize_meeting_text("a\u200bb\u200fc\u202ad\u2060e\ufeff"), "abcde");
    EXPECT_EQ(normalize_meeting_text("1\t2\n3\r4\u00a05\u2003"
                                     "6\u2013"
                                     "7\u2015"
                                     "8\u202f"
                                     "9\u2212"
                                     "0\u3000!\uff0d?"),
              "1 2 3 4 5 6 7 8 9 0 ! ?");
    EXPECT_EQ(normalize_meeting_text("meet – abc-defg-hij · 会議"), "meet   abc-defg-hij · 会議");
}

TEST(MeetingRules, GoogleMeet) {
    struct Case {
        const char* lower;
        bool meet;
    };
    const Case cases[] = {
        // the code rule: the word meet somewhere, and a word of three, four and three letters
        {"meet – abc-defg-hij", true},
        {"meet – abc-defg-hij - memory usage - 22.3 mb", true},  // Chromium adds the tab's state to its name
        {"abc-defg-hij", false},
        {"meeting abc-defg-hij", true},
        {"meet abc-defg-hi", false},
        {"meet abcd-efg-hij", false},
        {"meet ab1-defg-hij", false},
        {"meet abc-defg-hij-klm", false},
        {"meet abc-defg", false},
        {"meet (abc-defg-hij)", false},
        {"meet abc\u200b-defg-hij", true},  // zero-width characters are dropped
        {"meet\u00a0abc-defg-hij", true},   // a no-break space is a blank
        {"meet\tabc-defg-hij", true},
        {"meet abc\u2010defg\u2010hij", false},  // typographic hyphens become blanks
        // the link rule: three groups of 1 to 5 letters or digits after the host
        {"meet.google.com/ab1-cd2-ef3?authuser=0", true},
        {"meet.google.com/abc-defg-hij#x", true},
        {"meet.google.com/a-b-c", true},
        {"meet.google.com/abcde-x1-9/", true},
        {"https://meet.google.com/abc-defg", false},
        {"meet.google.com/a-b-c-d?", false},
        {"meet.google.com/abcdef-gh-ij?", false},
        {"meet.google.com/ab_-cd-ef", false},
        {"meet.google.com/lookup/abc", false},
        {"meet.google.com/abc-de-fgmeet.google.com/x", true},  // up to the host's next occurrence
        {"meet.google.com abc-def-ghi", false},                // the host without a slash
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_google_meet(c.lower), c.meet) << c.lower;
}

TEST(MeetingRules, ZoomLinksAndTitles) {
    for (const char* t :
         {"zoom.us/wc/123/join", "app.zoomgov.com/wc/", "x /wc/ zoom.com.cn", "us02web.zoom.us/wc/9"})
        EXPECT_TRUE(is_zoom_web_url(t)) << t;
    for (const char* t : {"zoom.us/j/123", "example.com/wc/", "zoom meeting"})
        EXPECT_FALSE(is_zoom_web_url(t)) << t;

    struct Case {
        const char* lower;
        bool zoom;
    };
    const Case titles[] = {
        {"zoom meeting", true},
        {"  zoom meetings\u3000", true},
        {"zoom meeting 123 456 7890", true},
        {"zoom meetingx", false},
        {"zoom webinar", true},
        {"zoom webinars: q3", true},
        {"meeting id: 123", true},
        {"zoom", false},
        {"zoom workplace", false},
        {"my zoom meeting", false},
        {"", false},
    };
    for (const auto& c : titles) EXPECT_EQ(is_zoom_meeting_title(c.lower), c.zoom) << c.lower;
}

TEST(MeetingRules, TeamsTitle) {
    struct Case {
        const char* lower;
        bool teams;
    };
    const Case cases[] = {
        {"chat | microsoft teams", false},
        {"calls | microsoft teams", false},
        {"  teams  | microsoft teams", false},
        {"calendar | microsoft teams", false},
        {"activity", false},
        {"| microsoft teams", false},
        {"microsoft teams", false},
        {"weekly call | microsoft teams", true},
        {"meeting with ana | microsoft teams", true},
        {"recall review | microsoft teams", true},  // any word containing call
        {"chats about a call | microsoft teams", true},
        {"project meeting", true},
        {"status | weekly meeting", false},  // only the first part counts
    };
    for (const auto& c : cases) EXPECT_EQ(is_teams_meeting_title(c.lower), c.teams) << c.lower;
}

TEST(MeetingRules, MeetingNumberAndJoinLink) {
    struct Case {
        const char* title;
        std::optional<std::string> digits;
    };
    const Case cases[] = {
        {"Zoom Meeting 123 456 7890", "1234567890"},   {"ID: 12-34a56 789", "123456789"},
        {"Zoom Meeting 123-456-78901", "12345678901"}, {"Zoom Meeting 1234 5678", std::nullopt},
        {"Zoom Meeting 1234 5678 9012", std::nullopt}, {"Zoom Meeting", std::nullopt},
        {"Zoom Meeting ١٢٣٤٥٦٧٨٩٠", std::nullopt},  // only ASCII digits count
    };
    for (const auto& c : cases) EXPECT_EQ(extract_meeting_digits(c.title), c.digits) << c.title;
    EXPECT_EQ(zoom_join_url("1234567890"), "https://zoom.us/j/1234567890");
}

TEST(MeetingRules, BrowserWindowTitles) {
    struct Case {
        const char* title;
        std::optional<MeetingDetection> match;
    };
    auto meet = [](const char* t) { return MeetingDetection{"google_meet", t, std::nullopt}; };
    auto zoom = [](const char* t) { return MeetingDetection{"zoom", t, std::nullopt}; };
    auto teams = [](const char* t) { return MeetingDetection{"teams", t, std::nullopt}; };
    const Case cases[] = {
        {"Meet – abc-defg-hij - Google Chrome", meet("Meet – abc-defg-hij")},
        {"Meet – abc-defg-hij - Chromium", meet("Meet – abc-defg-hij")},
        {"Meet – ABC-DEFG-HIJ - Google Chrome",
         meet("Meet – ABC-DEFG-HIJ")},  // letter case kept in the title
        {"abc-defg-hij - Google Chrome", std::nullopt},
        {"https://meet.google.com/xy1-23-z?pli=1 - Brave", meet("https://meet.google.com/xy1-23-z?pli=1")},
        {"Join - zoom.us/wc/123/join", zoom("Join - zoom.us/wc/123/join")},  // no suffix needed
        {"zoom.us/w - Bravec/ x",
         std::nullopt},  // "/wc/" only once the suffix is gone: the link rule reads the full title
        {"Zoom Meeting 123 456 7890 - Google Chrome",
         zoom("Zoom Meeting 123 456 7890")},  // no link from a browser
        {"Chat | Microsoft Teams - Microsoft\u00a0Edge", std::nullopt},
        {"Weekly sync call | Microsoft Teams - Microsoft\u00a0Edge",
         teams("Weekly sync call | Microsoft Teams")},
        {"Planning meeting | teams.cloud.microsoft - Arc", teams("Planning meeting | teams.cloud.microsoft")},
        {"Design review meeting - Google Chrome", std::nullopt},  // a meeting, but no sign of Teams
        {"Zoom Meeting · meet abc-defg-hij",
         meet("Zoom Meeting · meet abc-defg-hij")},  // Meet is tested first
        {"Zoom meeting call | Microsoft Teams",
         zoom("Zoom meeting call | Microsoft Teams")},  // Zoom before Teams
    };
    for (const auto& c : cases) EXPECT_EQ(classify_browser_title(c.title), c.match) << c.title;
}

TEST(MeetingRules, NativeClientWindows) {
    struct Case {
        const char* process;
        const char* title;
        std::optional<MeetingDetection> match;
    };
    const Case cases[] = {
        {"zoom.exe", "Zoom Meeting", MeetingDetection{"zoom", "Zoom Meeting", std::nullopt}},
        {"zoom.exe", "ZOOM MEETING", MeetingDetection{"zoom", "ZOOM MEETING", std::nullopt}},
        {"zoom.exe", "Zoom Meeting 123 456 7890",
         MeetingDetection{"zoom", "Zoom Meeting 123 456 7890", "https://zoom.us/j/1234567890"}},
        {"zoom.exe", "Zoom Meeting 1234 5678",
         MeetingDetection{"zoom", "Zoom Meeting 1234 5678", std::nullopt}},
        {"zoom.exe", "Zoom Meeting 1234 5678 9012",
         MeetingDetection{"zoom", "Zoom Meeting 1234 5678 9012", std::nullopt}},
        {"zoom.exe", " Zoom Meeting ",
         MeetingDetection{"zoom", " Zoom Meeting ", std::nullopt}},  // title as read
        {"zoom.exe", "Zoom Workplace", std::nullopt},
        {"zoom.exe", "Weekly call | Microsoft Teams", std::nullopt},  // a Zoom process is no Teams client
        {"ms-teams.exe", "Microsoft Teams", std::nullopt},
        {"ms-teams.exe", "Chat | Microsoft Teams", std::nullopt},
        {"ms-teams.exe", "Weekly meeting | Microsoft Teams",
         MeetingDetection{"teams", "Weekly meeting | Microsoft Teams", std::nullopt}},
        {"zoomteams.exe", "Zoom Meeting", MeetingDetection{"zoom", "Zoom Meeting", std::nullopt}},
        {"zoomteams.exe", "Team call", MeetingDetection{"teams", "Team call", std::nullopt}},
        {"notepad.exe", "Zoom Meeting", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_native_window(c.process, c.title), c.match) << c.process << " " << c.title;
}

TEST(MeetingRules, TabNames) {
    struct Case {
        const char* lower;
        bool meeting;
    };
    const Case cases[] = {
        {"meet – abc-defg-hij", true},
        {"zoom webinar: all hands", true},
        {"launch meeting - zoom.us/wc/42/join", true},
        {"chat | microsoft teams", false},
        {"standup call | microsoft teams", true},
        {"standup call", false},
        {"inbox (3)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_meeting_tab_name(c.lower), c.meeting) << c.lower;
}

TEST(MeetingRules, BrowserWindowSamples) {
    MeetingScan scan;
    record_browser_window(scan, "   ");
    record_browser_window(scan, "  Inbox - Google Chrome ");
    std::string long_title;
    for (int i = 0; i < 100; ++i) long_title += "é";
    record_browser_window(scan, long_title + "tail");
    record_browser_window(scan, "Third");
    record_browser_window(scan, "Fourth");
    EXPECT_EQ(scan.browser_windows, 5u);
    std::string ninety;
    for (int i = 0; i < 90; ++i) ninety += "é";
    EXPECT_EQ(scan.sample_titles, (std::vector<std::string>{"Inbox - Google Chrome", ninety, "Third"}));

    scan.browser_windows = scan.titled_windows = UINT32_MAX;
    record_browser_window(scan, "More");
    record_titled_window(scan);
    EXPECT_EQ(scan.browser_windows, UINT32_MAX);
    EXPECT_EQ(scan.titled_windows, UINT32_MAX);
}

}  // namespace
}  // namespace tw::meeting
