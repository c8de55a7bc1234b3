// Starting an external program by name, without a shell, and collecting what it writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tw::platform {

// How a program ended: its exit code, or the signal that ended it.
struct ExitStatus {
    enum class Kind { exited, signaled };
    Kind kind = Kind::exited;
    int value = 0;  // the exit code (0..255) or the signal number

    bool success() const { return kind == Kind::exited && value == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// The status as the system words it: "exit code: 2", "signal: 9".
inline std::string describe(const ExitStatus& status) {
    return (status.kind == ExitStatus::Kind::exited ? "exit code: " : "signal: ") +
           std::to_string(status.value);
}

struct ProcessOptions {
    // When the program has not ended by then, its whole process group is killed and `timed_out` is set.
    std::optional<std::chrono::milliseconds> time_limit;
    // Bytes kept per stream. A stream that goes past it keeps its first bytes, is marked truncated, and the
    // process group is killed at once.
    std::optional<size_t> output_limit;
    // Bytes kept per stream from its end, for a program whose last words matter: the program runs on, the
    // stream is read to its end, and only its last `output_tail` bytes are kept (the stream is then marked
    // truncated when more came). Ignored when `output_limit` is set.
    std::optional<size_t> output_tail;
    // Descriptors of this process handed to the program as its descriptors 3, 4, ... in this order (the
    // program can open them as /dev/fd/3 and so on); this process keeps its own.
    std::vector<int> inherited_fds;
    // Asked after each read of standard output with all of it so far. Once it answers true the program has
    // said enough: its process group is killed at once and `stopped_early` is set.
    std::function<bool(std::string_view)> stdout_enough;
    // "NAME=value" entries given to the program in place of this process's environment; the program is then
    // looked up on the PATH they hold.
    std::optional<std::vector<std::string>> environment;
    // How far the program has read into the file handed over as its descriptor 3, as the system sees it: the
    // furthest position of the program's descriptors open on that file (its own opens of /dev/fd/3 among
    // them). Asked on the waiting thread about every `read_progress_interval` while the program runs, each
    // time the position has moved on (from the file's start).
    std::function<void(uint64_t)> read_progress;
    std::chrono::milliseconds read_progress_interval{100};
};

struct ProcessOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    ExitStatus status;
    bool timed_out = false;
    bool stdout_truncated = false;
    bool stderr_truncated = false;
    bool stopped_early = false;  // by `stdout_enough`; the status is then the kill's
};

class Processes {
public:
    virtual ~Processes() = default;

    // Runs `program` (looked up on PATH when it holds no "/") with `args`, standard input empty and closed,
    // both output streams read until they close, the inherited descriptors of the options as 3, 4, ..., in the working folder of this process. Fails when the
    // program cannot be started, with the system's error text ("No such file or directory (os error 2)"); a
    // NUL byte in the name, an argument or an entry cannot be passed on and fails too. Nothing of the program
    // is left behind: it has ended and been reaped when this returns.
    virtual Result<ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                                      const ProcessOptions& options) = 0;
};

}  // namespace tw::platform
