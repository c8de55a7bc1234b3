// One meeting window scan over a busy desktop (200 top-level windows, 40 of them browsers with 20 tabs each,
// no meeting anywhere, so the pass meets every window) against the bare enumeration of the same windows with
// the same system queries and no classification; and one whole detector poll that also scans every tab.
#include <cstdio>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "meeting/scan.hpp"
#include "sim/automation.hpp"
#include "sim/windows.hpp"

namespace {

using tw::platform::WindowHandle;
using tw::platform::sim::SimAutomation;
using tw::platform::sim::SimWindow;
using tw::platform::sim::SimWindows;
using tw::platform::sim::to_utf16;

struct BusyDesktop {
    std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
    SimAutomation automation{windows};

    BusyDesktop() {
        const char* browsers[] = {"chrome.exe", "msedge.exe", "firefox.exe", "brave.exe"};
        const char* suffixes[] = {" - Google Chrome", " - Microsoft\u00a0Edge", " \u2014 Mozilla Firefox",
                                  " - Brave"};
        const char* apps[] = {"explorer.exe", "Code.exe",    "slack.exe",
                              "WINWORD.EXE",  "Spotify.exe", "notepad.exe"};
        for (int i = 0; i < 200; ++i) {
            SimWindow w;
            w.pid = 1000 + i;
            if (i % 5 == 0) {  // 40 browsers
                int b = (i / 5) % 4;
                w.process = browsers[b];
                w.class_name = b == 2 ? "MozillaWindowClass" : "Chrome_WidgetWin_1";
                w.title = to_utf16("Quarterly report draft " + std::to_string(i) + " – Shared folder" +
                                   suffixes[b]);
                for (int t = 0; t < 20; ++t)
                    w.tabs.push_back(to_utf16("Reading list item " + std::to_string(t) + " · Ünïcödé notes"));
            } else {
                w.process = apps[i % 6];
                w.class_name = "ApplicationFrameWindow";
                w.title = to_utf16("Document " + std::to_string(i) + " — Ŝömé Äpplication");
                if (i % 7 == 0) w.title.clear();  // untitled helper windows
                if (i % 11 == 0) w.visible = false;
                if (i % 13 == 0) w.pid = 0;  // a process that cannot be opened: the class decides
            }
            windows->add(std::move(w));
        }
    }
};

BusyDesktop& desktop() {
    static BusyDesktop d;
    return d;
}

void BM_scan_meeting_windows(benchmark::State& state) {
    auto& d = desktop();
    for (auto _ : state) benchmark::DoNotOptimize(tw::meeting::scan_meeting_windows(*d.windows));
}

// The same windows and the same queries per window as the scan, without lower-casing or rules.
void BM_bare_enumeration(benchmark::State& state) {
    auto& d = desktop();
    SimWindows& windows = *d.windows;
    for (auto _ : state) {
        size_t seen = 0;
        (void)windows.enumerate_top_level([&](WindowHandle w) {
            if (!windows.is_visible(w)) return true;
            size_t length = windows.text_length(w);
            if (length == 0) return true;
            std::u16string title = windows.text(w, length + 1);
            auto process = windows.process_image_name(w);
            if (!process) benchmark::DoNotOptimize(windows.class_name(w, 256));
            benchmark::DoNotOptimize(title);
            benchmark::DoNotOptimize(process);
            ++seen;
            return true;
        });
        benchmark::DoNotOptimize(seen);
    }
}

// The longest poll: no window matches while a meeting is current, so every tab of every browser is read.
void BM_whole_poll(benchmark::State& state) {
    auto& d = desktop();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tw::meeting::scan_meeting_windows(*d.windows));
        benchmark::DoNotOptimize(tw::meeting::meeting_tab_open(*d.windows, &d.automation));
    }
}

// Medians of five runs: a busy machine moves single runs by more than the difference looked for.
BENCHMARK(BM_scan_meeting_windows)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_bare_enumeration)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_whole_poll)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tw::bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto median = [&](const char* name) { return reporter.times[std::string(name) + "/repeats:5_median"]; };
    const double scan = median("BM_scan_meeting_windows");
    const double bare = median("BM_bare_enumeration");
    const double poll = median("BM_whole_poll");
    if (scan > 0 && bare > 0) {
        std::printf("scan %.1f us, bare enumeration %.1f us\n", scan, bare);
        std::printf("classification added / bare enumeration: %.2f (goal <= 2.0)\n", (scan - bare) / bare);
    }
    if (poll > 0) std::printf("whole poll with every tab: %.1f us (period 3000000 us)\n", poll);
    benchmark::Shutdown();
    return 0;
}
