// The longest meeting poll on a real desktop: a meeting is current, no window matches, and a browser window
// holds 800 tabs, none of them a meeting, so the tab scan reads every tab's name through AT-SPI. The browser
// is the tests' GTK tab window copied as "chromium" with 800 notebook pages (page tabs on the accessibility
// bus). Prints the first poll of a fresh layer (connection and look-ups included), the median and slowest of
// the polls after it, and a whole poll (window scan and tab scan) against the detector's budget: its 3-second
// period. Run it by hand on a desktop with an accessibility bus, e.g.
//   tests/desktop/session -- build/bench/tw_meeting_tab_bench [TABS] [POLLS]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "atspi/automation.hpp"
#include "meeting/scan.hpp"
#include "x11/x11_services.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tw::platform::WindowHandle;
constexpr double kBudgetMs = 3000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for `done` at most `limit`.
template <class Done>
bool wait_for(Done done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int tabs = argc > 1 ? std::atoi(argv[1]) : 800;
    const int polls = argc > 2 ? std::atoi(argv[2]) : 20;
    auto x11 = tw::platform::x11::open_x11_services(nullptr);
    if (!x11) {
        std::fprintf(stderr, "no X display: %s\n", x11.error().c_str());
        return 1;
    }
    auto& windows = *x11->windows;

    // The browser: the tab window under the name "chromium", its accessibility bridge on.
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tw-tab-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path browser = dir / "chromium";
    fs::copy_file(TW_TAB_WINDOW, browser, fs::copy_options::overwrite_existing);
    ::unsetenv("NO_AT_BRIDGE");
    const std::string title = "Reading list - Chromium", count = std::to_string(tabs);
    std::vector<std::string> args = {browser.string(), "--title", title, "--tabs", count};
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", cargs[0]);
        return 1;
    }
    auto finish = [&](int status) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        fs::remove_all(dir);
        return status;
    };

    WindowHandle window = 0;
    wait_for(
        [&] {
            (void)windows.enumerate_top_level([&](WindowHandle w) {
                if (windows.process_id(w) == static_cast<uint32_t>(child)) window = w;
                return window == 0;
            });
            return window != 0;
        },
        std::chrono::seconds(60));
    auto read_all = [&] {
        auto automation = tw::platform::atspi::make_automation(x11->windows);
        auto search = automation->create_tab_search();
        auto names = search ? search->tab_names(window) : std::nullopt;
        return names && names->size() == static_cast<size_t>(tabs);
    };
    if (!window || !wait_for(read_all, std::chrono::seconds(120))) {
        std::fprintf(stderr, "the tab window's %d tabs did not come through the accessibility bus\n", tabs);
        return finish(1);
    }

    // A fresh layer's first poll, then the polls after it on the same layer.
    auto automation = tw::platform::atspi::make_automation(x11->windows);
    auto start = Clock::now();
    const bool found = tw::meeting::meeting_tab_open(windows, automation.get());
    const double cold = ms_since(start);
    std::vector<double> warm, whole;
    for (int i = 0; i < polls; ++i) {
        start = Clock::now();
        (void)tw::meeting::meeting_tab_open(windows, automation.get());
        warm.push_back(ms_since(start));
        start = Clock::now();
        (void)tw::meeting::scan_meeting_windows(windows);
        (void)tw::meeting::meeting_tab_open(windows, automation.get());
        whole.push_back(ms_since(start));
    }
    std::sort(warm.begin(), warm.end());
    std::sort(whole.begin(), whole.end());
    const double slowest = std::max(cold, std::max(warm.back(), whole.back()));
    std::printf("tab scan of %d tabs (meeting found: %s)\n", tabs, found ? "yes" : "no");
    std::printf("first poll of a fresh layer: %.1f ms\n", cold);
    std::printf("tab scan, %d polls: median %.1f ms, slowest %.1f ms\n", polls, warm[warm.size() / 2],
                warm.back());
    std::printf("whole poll (window scan and tab scan): median %.1f ms, slowest %.1f ms\n",
                whole[whole.size() / 2], whole.back());
    std::printf("slowest poll %.1f ms (goal: within the detector's period of %.0f ms): %s\n", slowest, kBudgetMs,
                slowest < kBudgetMs ? "met" : "NOT met");
    return finish(found ? 1 : 0);
}
