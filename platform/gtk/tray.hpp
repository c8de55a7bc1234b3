// The tray icon as a StatusNotifierItem of our own on the session bus (GDBus), on the UI thread, with its menu
// served by libdbusmenu. An item has no click of its own, so its menu carries the status line (the tooltip,
// insensitive) and one item that reaches the handler as a left-button click released; a middle click on the
// icon (SecondaryActivate) does the same where the tray host offers it. The tooltip is the item's ToolTip (its
// title, as the trays that show tooltips read it), its Title, and its label (XAyatanaLabel) while it differs
// from the tooltip the icon was added with. A change is signalled (NewToolTip, NewTitle, XAyatanaNewLabel)
// only when the text changed, and the icon's picture (NewIcon) never changes. Where no tray host
// (StatusNotifierWatcher) runs, nothing fails: the icon is registered when one starts (and again when it
// restarts), and the log says so once.
#pragma once

#include <memory>

#include "gtk/ui_thread.hpp"
#include "platform/desktop.hpp"

namespace tw::platform::gtk {

std::shared_ptr<Tray> make_tray(std::shared_ptr<UiThread> ui);

// The text of the menu item that does what a click on the icon does.
inline constexpr const char* kTrayToggleLabel = "Show or Hide Window";

}  // namespace tw::platform::gtk
