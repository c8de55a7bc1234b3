#include "meeting/scan.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "meeting/rules.hpp"
#include "meeting/unicode_lower.hpp"

namespace tw::meeting {

namespace {

// Class names are read into a buffer of 256 UTF-16 units.
constexpr size_t kClassUnits = 256;

// The owning process's image name lower-cased; none when it cannot be named or is empty.
std::optional<std::string> lower_process_name(platform::DesktopWindows& windows,
                                              platform::WindowHandle window) {
    auto name = windows.process_image_name(window);
    if (!name || name->empty()) return std::nullopt;
    return unicode_lowercase(*name);
}

// A window of a known process is a browser window by its image name; one of an unknown process by its class.
bool is_browser_window(platform::DesktopWindows& windows, platform::WindowHandle window,
                       const std::optional<std::string>& lower_process) {
    if (lower_process) return is_browser_process(*lower_process);
    const std::u16string cls = windows.class_name(window, kClassUnits);
    return !cls.empty() && is_browser_class(utf16_to_utf8(cls));
}

// The enumeration callback of the window scan: false ends the pass at a match.
bool classify_window(platform::DesktopWindows& windows, platform::WindowHandle window, MeetingScan& scan) {
    if (!windows.is_visible(window)) return true;
    const size_t length = windows.text_length(window);
    if (length == 0) return true;
    const std::u16string units = windows.text(window, length + 1);
    if (units.empty()) return true;
    record_titled_window(scan);
    const auto process = lower_process_name(windows, window);
    std::optional<MeetingDetection> match;
    const bool browser = is_browser_window(windows, window, process);
    if (browser) {
        const std::string title = utf16_to_utf8(units);
        record_browser_window(scan, title);
        match = classify_browser_title(title);
    } else if (process && is_meeting_client_process(*process)) {
        match = classify_native_window(*process, utf16_to_utf8(units));
    }
    if (!match) return true;
    scan.matched = std::move(match);
    scan.window = window;
    scan.browser = browser;
    return false;
}

}  // namespace

MeetingScan scan_meeting_windows(platform::DesktopWindows& windows) {
    MeetingScan scan;
    (void)windows.enumerate_top_level(
        [&](platform::WindowHandle w) { return classify_window(windows, w, scan); });
    return scan;
}

std::optional<platform::WindowHandle> find_meeting_window(platform::DesktopWindows& windows) {
    MeetingScan scan = scan_meeting_windows(windows);
    if (!scan.matched) return std::nullopt;
    return scan.window;
}

TabScan scan_meeting_tabs(platform::DesktopWindows& windows, platform::Automation* automation) {
    TabScan out;
    std::vector<platform::WindowHandle> browsers;
    (void)windows.enumerate_top_level([&](platform::WindowHandle w) {
        if (windows.is_visible(w) && is_browser_window(windows, w, lower_process_name(windows, w)))
            browsers.push_back(w);
        return true;
    });
    if (browsers.empty() || !automation) return out;
    const bool initialized = automation->initialize();
    if (auto search = automation->create_tab_search()) {
        for (platform::WindowHandle w : browsers) {
            auto names = search->tab_names(w);
            if (!names || names->empty()) continue;
            // A browser window has a tab at least: a list with none is one the layer could not read.
            if (uint32_t pid = windows.process_id(w)) out.readable.insert(pid);
            for (const auto& name : *names) {
                if (is_meeting_tab_name(unicode_lowercase(name))) {
                    out.meeting_tab = true;
                    break;
                }
            }
            if (out.meeting_tab) break;
        }
    }
    if (initialized) automation->release();
    return out;
}

bool meeting_tab_open(platform::DesktopWindows& windows, platform::Automation* automation) {
    return scan_meeting_tabs(windows, automation).meeting_tab;
}

}  // namespace tw::meeting
