// The web hosts of the meeting services that titles and tab names are tested for.
#pragma once

#include <array>
#include <string_view>

namespace tw::meeting {

inline constexpr std::string_view kGoogleMeetHost = "meet.google.com";
// The main domain (also the one of the join links), the one for government customers and the one for China.
inline constexpr std::string_view kZoomMainDomain = "zoom.us";
inline constexpr std::array<std::string_view, 3> kZoomWebDomains = {kZoomMainDomain, "zoomgov.com",
                                                                    "zoom.com.cn"};
// The Teams host under the main web domain and the one under the cloud domain.
inline constexpr std::array<std::string_view, 2> kTeamsWebDomains = {"teams.microsoft.com",
                                                                     "teams.cloud.microsoft"};

}  // namespace tw::meeting
