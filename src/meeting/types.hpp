// What a meeting scan reports: the recognised meeting and the diagnostics of one pass over the windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_write.hpp"
#include "platform/windows.hpp"

namespace tw::meeting {

inline constexpr const char* kZoom = "zoom";
inline constexpr const char* kTeams = "teams";
inline constexpr const char* kGoogleMeet = "google_meet";

struct MeetingDetection {
    std::string platform;  // kZoom, kTeams or kGoogleMeet
    std::string title;
    std::optional<std::string> meeting_url;

    bool operator==(const MeetingDetection&) const = default;
    static constexpr auto json_fields() {
        return std::make_tuple(json::field("platform", &MeetingDetection::platform),
                               json::field("title", &MeetingDetection::title),
                               json::field("meeting_url", &MeetingDetection::meeting_url));
    }
};

struct MeetingScan {
    std::optional<MeetingDetection> matched{};
    uint32_t browser_windows = 0;
    uint32_t titled_windows = 0;
    std::vector<std::string> sample_titles{};
    // The window that matched; 0 when none did, and whether it is a browser's. Not part of the JSON form.
    platform::WindowHandle window = 0;
    bool browser = false;

    static constexpr auto json_fields() {
        return std::make_tuple(json::field("matched", &MeetingScan::matched),
                               json::field("browser_windows", &MeetingScan::browser_windows),
                               json::field("titled_windows", &MeetingScan::titled_windows),
                               json::field("sample_titles", &MeetingScan::sample_titles));
    }
};

}  // namespace tw::meeting
