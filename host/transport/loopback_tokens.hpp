// The windows' tokens: made at random, compared in constant time, and read from a request's target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace tw::host {

std::string random_token();

bool same_secret(std::string_view a, std::string_view b);

// A request's path (percent-decoded) and the window token of its query; nullopt for a target that is not a
// path with an optional query.
std::optional<tw::net::RequestTarget> window_target(std::string_view target);

}  // namespace tw::host
