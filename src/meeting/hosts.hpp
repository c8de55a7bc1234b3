// The web hosts of the meeting services that titles and tab names are tested for. Their values are settings
// of the build (config/service.env), which the interface's notetaker road matches meeting links against.
#pragma once

#include <array>
#include <string_view>

#include "meeting/host_settings.hpp"

namespace tw::meeting {

inline constexpr std::string_view kGoogleMeetHost = settings::kGoogleMeetHost;
// The main domain first (also the one of the join links), then the one for government customers and the one
// for China.
inline constexpr auto kZoomWebDomains = settings::kZoomHosts;
inline constexpr std::string_view kZoomMainDomain = kZoomWebDomains[0];
// The Teams host under the main web domain and the one under the cloud domain.
inline constexpr auto kTeamsWebDomains = settings::kTeamsHosts;

}  // namespace tw::meeting
