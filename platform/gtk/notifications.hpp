// Notifications through the desktop's notification server (org.freedesktop.Notifications on the session bus),
// with libnotify on the UI thread. The permission is granted while a server answers there (one that the bus
// starts on demand counts); a notification's actions are its buttons, and the one the user picks reaches the
// handlers on the UI thread. Without a server, `show` fails and says so.
#pragma once

#include <memory>
#include <string>

#include "gtk/ui_thread.hpp"
#include "platform/desktop.hpp"

namespace tw::platform::gtk {

// `app_name` is the sender the server shows; `desktop_entry` the id of the program's desktop entry (without
// ".desktop"), which servers use for its icon and name.
std::shared_ptr<Notifications> make_notifications(std::shared_ptr<UiThread> ui, std::string app_name,
                                                  std::string desktop_entry);

}  // namespace tw::platform::gtk
