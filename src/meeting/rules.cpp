#include "meeting/rules.hpp"

#include <array>
#include <limits>

#include "base/text.hpp"
#include "meeting/hosts.hpp"
#include "meeting/unicode_lower.hpp"

namespace tw::meeting {

namespace {

constexpr std::array<std::string_view, 6> kBrowserProcessWords = {"chrome", "brave", "arc",
                                                                  "msedge", "edge",  "firefox"};
// Linux executables of the browsers whose names hold none of the words above (Debian's
// /usr/lib/chromium/chromium, older packages' chromium-browser, /opt/vivaldi/vivaldi-bin, opera), compared
// whole: Windows image names carry ".exe", so these never change what a Windows name is. Chrome
// (/opt/google/chrome/chrome), Edge (/opt/microsoft/msedge/msedge), Brave (/opt/brave.com/brave/brave) and
// Firefox (firefox, firefox-esr) are found by the words already.
constexpr std::array<std::string_view, 5> kLinuxBrowserExecutables = {"chromium", "chromium-browser",
                                                                      "vivaldi", "vivaldi-bin", "opera"};
// /proc's comm holds at most this many characters of a name.
constexpr size_t kCommLength = 15;
constexpr std::array<std::string_view, 2> kBrowserClassPrefixes = {"chrome_widgetwin", "mozillawindowclass"};
// The WM_CLASS classes of the browsers' X11 windows: the Chromium family's is its desktop file's name with a
// capital ("Google-chrome", "Chromium", "Microsoft-edge", "Brave-browser", "Vivaldi-stable", "Opera"),
// Firefox's its own ("firefox", "firefox-esr"); compared whole, lower-cased.
constexpr std::array<std::string_view, 9> kLinuxBrowserClasses = {
    "google-chrome",  "chromium", "chromium-browser", "microsoft-edge", "brave-browser",
    "vivaldi-stable", "opera",    "firefox",          "firefox-esr"};
constexpr std::array<std::string_view, 9> kBrowserSuffixes = {
    " - Google Chrome",
    " - Brave",
    " - Arc",
    " - Microsoft\u00a0Edge",
    " - Microsoft Edge",
    " \u2014 Mozilla Firefox",
    " - Chromium",
    " - Vivaldi",
    " - Opera",
};
constexpr std::array<std::string_view, 5> kTeamsPageWords = {"chat", "calls", "teams", "calendar",
                                                             "activity"};
constexpr size_t kMaxSamples = 3;
constexpr size_t kMaxSampleChars = 90;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (auto p : parts)
        if (contains(text, p)) return true;
    return false;
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Splits at every "-" and tests the part count and each part.
template <class PartTest>
bool hyphen_groups(std::string_view word, size_t count, PartTest part_ok) {
    size_t index = 0;
    for (size_t start = 0;; ++index) {
        size_t end = word.find('-', start);
        std::string_view part =
            word.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (index >= count || !part_ok(index, part)) return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return index + 1 == count;
}

bool is_link_code(std::string_view code) {
    return hyphen_groups(code, 3, [](size_t, std::string_view part) {
        if (part.empty() || part.size() > 5) return false;
        for (char c : part)
            if (!is_ascii_alnum(c)) return false;
        return true;
    });
}

bool is_word_code(std::string_view word) {
    return hyphen_groups(word, 3, [](size_t index, std::string_view part) {
        if (part.size() != (index == 1 ? 4u : 3u)) return false;
        for (char c : part)
            if (c < 'a' || c > 'z') return false;
        return true;
    });
}

void add_saturating(uint32_t& n) {
    if (n < std::numeric_limits<uint32_t>::max()) ++n;
}

}  // namespace

bool is_browser_process(std::string_view lower_name) {
    if (contains_any(lower_name, kBrowserProcessWords)) return true;
    for (auto name : kLinuxBrowserExecutables)
        if (lower_name == name || (lower_name.size() == kCommLength && name.starts_with(lower_name)))
            return true;
    return false;
}

bool is_browser_class(std::string_view class_name) {
    const std::string lower = unicode_lowercase(class_name);
    for (auto prefix : kBrowserClassPrefixes)
        if (std::string_view(lower).starts_with(prefix)) return true;
    for (auto cls : kLinuxBrowserClasses)
        if (lower == cls) return true;
    return false;
}

std::string strip_browser_suffix(std::string_view title) {
    std::string text(title);
    for (auto suffix : kBrowserSuffixes) {
        size_t at = text.find(suffix);
        if (at == std::string::npos) continue;
        std::string kept;
        size_t from = 0;
        for (; at != std::string::npos; from = at + suffix.size(), at = text.find(suffix, from))
            kept.append(text, from, at - from);
        kept.append(text, from);
        text = std::move(kept);
    }
    return std::string(trim_unicode(text));
}

std::string normalize_meeting_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t run = at;
        while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x20 &&
               static_cast<unsigned char>(text[at]) < 0x80)
            ++at;
        if (at > run) {
            out.append(text, run, at - run);
            continue;
        }
        const char32_t c = next_code_point(text, at);
        const bool dropped =
            (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || c == 0x2060 || c == 0xfeff;
        const bool blank = c == 0x09 || c == 0x0a || c == 0x0d || c == 0xa0 || (c >= 0x2000 && c <= 0x200a) ||
                           (c >= 0x2010 && c <= 0x2015) || c == 0x202f || c == 0x205f || c == 0x2212 ||
                           c == 0x3000 || c == 0xfe58 || c == 0xfe63 || c == 0xff0d;
        if (dropped) continue;
        append_code_point(out, blank ? U' ' : c);
    }
    return out;
}

bool is_google_meet(std::string_view lower) {
    const std::string n = normalize_meeting_text(lower);
    const std::string link = std::string(kGoogleMeetHost) + "/";
    if (size_t at = n.find(link); at != std::string::npos) {
        std::string_view rest = std::string_view(n).substr(at + link.size());
        rest = rest.substr(0, rest.find(link));
        rest = rest.substr(0, rest.find_first_of("/?# "));
        if (is_link_code(rest)) return true;
    }
    if (!contains(n, "meet")) return false;
    for (size_t start = 0;;) {
        size_t end = n.find(' ', start);
        if (is_word_code(std::string_view(n).substr(
                start, end == std::string::npos ? std::string::npos : end - start)))
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool is_zoom_web_url(std::string_view lower) {
    return contains_any(lower, kZoomWebDomains) && contains(lower, "/wc/");
}

bool is_zoom_meeting_title(std::string_view lower) {
    std::string_view t = trim_unicode(lower);
    return t == "zoom meeting" || t == "zoom meetings" || t.starts_with("zoom meeting ") ||
           t.starts_with("zoom webinar") || t.starts_with("meeting id");
}

bool is_teams_meeting_title(std::string_view lower) {
    std::string_view first = trim_unicode(lower.substr(0, lower.find('|')));
    if (first.empty()) return false;
    for (auto word : kTeamsPageWords)
        if (first == word) return false;
    return contains(first, "meeting") || contains(first, "call");
}

std::optional<std::string> extract_meeting_digits(std::string_view title) {
    std::string digits;
    for (char c : title)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() < 9 || digits.size() > 11) return std::nullopt;
    return digits;
}

std::string zoom_join_url(std::string_view digits) {
    return "https://" + std::string(kZoomMainDomain) + "/j/" + std::string(digits);
}

std::optional<std::string> browser_meeting_platform(std::string_view lower_full,
                                                    std::string_view lower_stripped) {
    if (is_google_meet(lower_stripped)) return kGoogleMeet;
    if (is_zoom_web_url(lower_full)) return kZoom;
    if (is_zoom_meeting_title(lower_stripped)) return kZoom;
    if ((contains(lower_stripped, "microsoft teams") || contains_any(lower_stripped, kTeamsWebDomains)) &&
        is_teams_meeting_title(lower_stripped))
        return kTeams;
    return std::nullopt;
}

std::optional<MeetingDetection> classify_browser_title(std::string_view title) {
    std::string stripped = strip_browser_suffix(title);
    auto platform = browser_meeting_platform(unicode_lowercase(title), unicode_lowercase(stripped));
    if (!platform) return std::nullopt;
    return MeetingDetection{std::move(*platform), std::move(stripped), std::nullopt};
}

bool is_meeting_client_process(std::string_view lower_name) {
    return contains(lower_name, "zoom") || contains(lower_name, "teams");
}

std::optional<MeetingDetection> classify_native_window(std::string_view lower_process,
                                                       std::string_view title) {
    const bool zoom_client = contains(lower_process, "zoom"), teams_client = contains(lower_process, "teams");
    if (!zoom_client && !teams_client) return std::nullopt;
    const std::string lower = unicode_lowercase(title);
    if (zoom_client && is_zoom_meeting_title(lower)) {
        std::optional<std::string> url;
        if (auto digits = extract_meeting_digits(title)) url = zoom_join_url(*digits);
        return MeetingDetection{kZoom, std::string(title), std::move(url)};
    }
    if (teams_client && is_teams_meeting_title(lower))
        return MeetingDetection{kTeams, std::string(title), std::nullopt};
    return std::nullopt;
}

bool is_meeting_tab_name(std::string_view lower_name) {
    return browser_meeting_platform(lower_name, lower_name).has_value();
}

void record_titled_window(MeetingScan& scan) {
    add_saturating(scan.titled_windows);
}

void record_browser_window(MeetingScan& scan, std::string_view title) {
    add_saturating(scan.browser_windows);
    if (scan.sample_titles.size() >= kMaxSamples) return;
    std::string_view trimmed = trim_unicode(title);
    if (trimmed.empty()) return;
    size_t end = 0;
    for (size_t chars = 0; end < trimmed.size() && chars < kMaxSampleChars; ++chars)
        (void)next_code_point(trimmed, end);
    scan.sample_titles.emplace_back(trimmed.substr(0, end));
}

}  // namespace tw::meeting
