// The accessibility layer of a Linux desktop: AT-SPI 2, spoken over D-Bus on the session's accessibility bus
// (its address comes from AT_SPI_BUS_ADDRESS, else from org.a11y.Bus on the session bus).
//
// `tab_names(window)` finds the accessible application of the window's process (the registry's applications
// by the process id of their bus connection), the frame of that window among the application's top-level
// objects (the one named like the window's title), and the objects of role "page tab" under the frame, in the
// order the application gives them (one Collection.GetMatches), with their names. None when the application,
// the frame or its tab list cannot be obtained; a tab whose name cannot be read is left out.
//
// The bus connection is private to this object (kept while it is open, opened again when it has closed, never
// one a toolkit of this process shares), every call is bounded by `call_timeout`, and the tab names are asked
// for all at once. Which bus name serves a process is remembered across searches; a name that no longer
// answers, or that has no frame of the window, is looked up again in the same search, so the memo never gives
// a stale answer. `initialize` and `release` have nothing to prepare on a thread: each search brings its own
// main context for its replies.
//
// Not libatspi: its one process-wide connection to the accessibility bus is the one GTK's accessibility bridge
// dispatches on the main thread, and the tab scan runs on the meeting detector's thread. Chromium-based
// browsers show their tabs only when started with --force-renderer-accessibility (README): without it Chromium
// 156 puts its frames on the bus with no child that answers, also with org.a11y.Status's ScreenReaderEnabled
// set before or after its start (as measured on the tests' desktop). Without tabs the detector goes by the
// windows' titles and by the browser's microphone (`SoundCaptures`).
#pragma once

#include <chrono>
#include <memory>

#include "platform/automation.hpp"
#include "platform/windows.hpp"

namespace tw::platform::atspi {

struct AutomationOptions {
    std::chrono::milliseconds call_timeout{2000};
};

std::shared_ptr<Automation> make_automation(std::shared_ptr<DesktopWindows> windows,
                                            AutomationOptions options = {});

}  // namespace tw::platform::atspi
