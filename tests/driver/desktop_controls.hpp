// Driver controls that change the simulated desktop while the program runs: windows open, change their
// caption, hide, show and close; browser tabs open, change their name and close; the manual clock moves.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/world.hpp"

namespace tw::driver {

// Carries out the line when it is one of these controls and writes its answer; false when it is none of them.
bool desktop_world_control(platform::sim::World& world, const nlohmann::json& line,
                           const std::function<void(const std::string&)>& write_line);

}  // namespace tw::driver
