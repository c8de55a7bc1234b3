// The assistant's two general tools: running an allowed command-line program and searching files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_write.hpp"
#include "base/result.hpp"
#include "platform/process.hpp"

namespace tw::app::agent {

// What an allowed program wrote and how it ended. The members cannot be called stdout and stderr (those are
// macros of the C library); their JSON names are.
struct CommandOutput {
    std::string stdout_text;
    std::string stderr_text;
    int32_t code = 0;  // the exit code; 128 + the signal number for a program ended by a signal

    static constexpr const char* json_name = "CommandOutput";
    static constexpr auto json_fields() {
        return std::tuple{json::field("stdout", &CommandOutput::stdout_text),
                          json::field("stderr", &CommandOutput::stderr_text),
                          json::field("code", &CommandOutput::code)};
    }
    bool operator==(const CommandOutput&) const = default;
};

// Every started program is stopped after this long, or once one of its streams passes the output limit;
// either ends the call with an error. The event loop waits for the tools, so both stay bounded.
inline constexpr std::chrono::milliseconds kAgentTimeLimit{30'000};
inline constexpr size_t kAgentOutputLimit = size_t{8} << 20;

// The limits above, with this process's environment.
platform::ProcessOptions agent_process_options();

// Whether `command` is exactly one of the programs that run without confirmation.
bool is_auto_allowed(std::string_view command);

// Refuses the arguments that would make an allowed program run another program, write or delete files, or set
// the clock, matched the way that program reads its options.
Result<void> check_arguments(std::string_view command, const std::vector<std::string>& args);

// Runs an allowed program directly with `args`; a non-zero exit code is a result, not a failure.
Result<CommandOutput> agent_run_command(platform::Processes& processes, const std::string& command,
                                        const std::vector<std::string>& args,
                                        const platform::ProcessOptions& options = agent_process_options());

// The first lines of the file-search program's answer to the trimmed query: `max_results` of them (50 when
// absent), at least 1 and at most 500.
Result<std::vector<std::string>> agent_search_files(
    platform::Processes& processes, const std::string& query, std::optional<uint64_t> max_results,
    const platform::ProcessOptions& options = agent_process_options());


}  // namespace tw::app::agent
