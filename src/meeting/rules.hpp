// The meeting rules: pure tests of window titles, tab names, process and class names. Every text is UTF-8;
// the tests that say "lower" expect text that `unicode_lowercase` has lower-cased.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "meeting/types.hpp"

namespace tw::meeting {

// The image name contains one of the browser words ("chrome", "brave", "arc", "msedge", "edge", "firefox"),
// or is one of the Linux browser executables without them ("chromium", "chromium-browser", "vivaldi",
// "vivaldi-bin", "opera"; a name of 15 characters also as the start of one, as /proc's comm cuts it).
bool is_browser_process(std::string_view lower_name);
// The class name, lower-cased, starts with "chrome_widgetwin" or "mozillawindowclass", or is the WM_CLASS
// class of a browser's X11 window ("google-chrome", "chromium", "firefox-esr", ...).
bool is_browser_class(std::string_view class_name);

// Every occurrence of each browser suffix removed, one suffix after the other (" - Google Chrome", " -
// Brave", " - Arc", " - Microsoft Edge" with a no-break space, then with an ordinary one, " — Mozilla
// Firefox", then the Linux browsers' " - Chromium", " - Vivaldi", " - Opera"), then trimmed.
std::string strip_browser_suffix(std::string_view title);
// Zero-width and direction marks dropped; tabs, line breaks, wide and narrow spaces, dashes and minus signs
// made blanks.
std::string normalize_meeting_text(std::string_view text);

// A Google Meet link with a code of three groups of 1 to 5 letters or digits, or the word "meet" with a word
// shaped like a Meet code (three, four and three letters joined by hyphens).
bool is_google_meet(std::string_view lower);
// One of the Zoom web domains and "/wc/" anywhere.
bool is_zoom_web_url(std::string_view lower);
// "zoom meeting", "zoom meetings", or starting with "zoom meeting ", "zoom webinar" or "meeting id".
bool is_zoom_meeting_title(std::string_view lower);
// The text before the first "|", unless empty or a Teams page word, contains "meeting" or "call".
bool is_teams_meeting_title(std::string_view lower);

// The title's ASCII digits in order when there are 9 to 11 of them.
std::optional<std::string> extract_meeting_digits(std::string_view title);
// The join link of the main Zoom domain for the meeting number.
std::string zoom_join_url(std::string_view digits);

// The platform whose browser rule holds first: Google Meet on the stripped text, the Zoom web link on the
// full text, the Zoom title on the stripped text, then Teams (its name or a Teams domain, and its title
// rule).
std::optional<std::string> browser_meeting_platform(std::string_view lower_full,
                                                    std::string_view lower_stripped);
// A browser window's title (as read) as a meeting: the stripped title, letter case kept, and no link.
std::optional<MeetingDetection> classify_browser_title(std::string_view title);
// The image name of a Zoom ("zoom") or Teams ("teams") client: the only processes whose own windows can
// match.
bool is_meeting_client_process(std::string_view lower_name);
// A window of a known process that is not a browser: a Zoom client ("zoom" in the name) with a Zoom meeting
// title, with the join link when the title holds a meeting number, or a Teams client ("teams") with a
// meeting title; the title as read.
std::optional<MeetingDetection> classify_native_window(std::string_view lower_process,
                                                       std::string_view title);
// A tab name passes the browser rules; tab names carry no suffix, so both Zoom rules see the same text.
bool is_meeting_tab_name(std::string_view lower_name);

// Counts a visible titled window (saturating).
void record_titled_window(MeetingScan& scan);
// Counts a browser window (saturating) and keeps the first 90 characters of its trimmed title as a sample
// while fewer than 3 are kept; a title of blanks adds no sample.
void record_browser_window(MeetingScan& scan, std::string_view title);

}  // namespace tw::meeting
