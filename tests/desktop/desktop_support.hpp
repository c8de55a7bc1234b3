// What the tests on a real desktop share: programs started in the background (zenity, xclip) whose output the
// test reads, shell commands run to the end (xdotool, xprop, xrandr), and waits for windows.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "x11/x11_services.hpp"

namespace tw::testing {

// A program running in the background with its standard output in a pipe; killed when the object goes.
class Background {
public:
    explicit Background(std::vector<std::string> argv) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Background() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }

    // Everything it wrote, once it has ended; none when it is still running after `limit`.
    std::optional<std::string> output(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        char buf[4096];
        while (out_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                ::close(out_);
                out_ = -1;
                break;
            }
            written_.append(buf, static_cast<size_t>(n));
        }
        if (!exited_) {
            ::waitpid(pid_, &status_, 0);
            exited_ = true;
        }
        return written_;
    }
    int exit_code() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string written_;
    bool exited_ = false;
    int status_ = 0;
};

// Runs a shell command to its end; its standard output, or none when it failed.
inline std::optional<std::string> shell(const std::string& command) {
    Background b({"sh", "-c", command});
    auto out = b.output();
    if (!out || b.exit_code() != 0) return std::nullopt;
    return out;
}

// Whether a client owns the selection ("CLIPBOARD"), asked on a connection of its own (x_probe.cpp, which
// keeps Xlib's macros out of the tests).
bool selection_owned(const char* selection);
// The keyboard's group (the layout in use among those set: 0 the first), locked as a layout switch does; and
// the group now (-1 when it cannot be read).
bool lock_keyboard_group(int group);
int keyboard_group();

// The desktop's services, opened on $DISPLAY.
inline platform::x11::X11Services open_services() {
    auto services = platform::x11::open_x11_services(nullptr);
    if (!services) ADD_FAILURE() << services.error();
    return services ? std::move(*services) : platform::x11::X11Services{};
}

// The frontmost top-level window with the title (and, when given, of the process); 0 when none appears in
// time.
inline platform::WindowHandle wait_for_window(platform::DesktopWindows& windows, const std::u16string& title,
                                              pid_t pid = 0,
                                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    platform::WindowHandle found = 0;
    eventually(
        [&] {
            (void)windows.enumerate_top_level([&](platform::WindowHandle w) {
                if (windows.text(w, 256) == title &&
                    (pid == 0 || windows.process_id(w) == static_cast<uint32_t>(pid)))
                    found = w;
                return found == 0;
            });
            return found != 0;
        },
        limit);
    return found;
}

// Waits until the window has the focus (a window manager focuses a new window once it is mapped): the
// window manager says so and the server's input focus is on it. A new program's window may get the id of a
// window that has just closed, and the window manager's word may still be about that one. On a machine with
// two cores that runs every test at once, a GTK program can take most of a minute from its map to the focus.
inline bool wait_for_focus(platform::DesktopWindows& windows, platform::WindowHandle w) {
    return eventually(
        [&] {
            return windows.foreground() == w && shell("xdotool getwindowfocus") == std::to_string(w) + "\n";
        },
        std::chrono::seconds(90));
}

}  // namespace tw::testing
