// The command router: matches a page's command by its exact name and runs it.
#pragma once

#include <span>
#include <string_view>

#include "host/invoke.hpp"

namespace tw::app {

using Handler = void (*)(host::Invocation&);

struct Command {
    std::string_view name;
    Handler handler;
};

// The whole command table.
std::span<const Command> command_table();
// The entry whose name equals `name` byte for byte, or nullptr. Allocates nothing.
const Command* find_command(std::string_view name);
// The framework's invoke handler: true once the call is answered or handed to a task, false for an unknown name.
bool invoke_router(host::Invocation& inv);

}  // namespace tw::app
