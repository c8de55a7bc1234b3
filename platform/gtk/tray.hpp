// The tray icon as a StatusNotifierItem (libayatana-appindicator) on the UI thread. An indicator has no click
// of its own, so its menu carries the status line (the tooltip, insensitive) and one item that reaches the
// handler as a left-button click released; a middle click on the icon does the same where the tray host
// offers it. The tooltip is the indicator's title, and also its label while it differs from the tooltip the
// icon was added with. Where no tray host (StatusNotifierWatcher) runs, nothing fails: the icon is not shown
// until one starts, and the log says so once.
#pragma once

#include <memory>

#include "gtk/ui_thread.hpp"
#include "platform/desktop.hpp"

namespace tw::platform::gtk {

std::shared_ptr<Tray> make_tray(std::shared_ptr<UiThread> ui);

// The text of the menu item that does what a click on the icon does.
inline constexpr const char* kTrayToggleLabel = "Show or Hide Window";

}  // namespace tw::platform::gtk
