// The desktop's clipboard (the CLIPBOARD selection) as text, through GTK on the UI thread.
#pragma once

#include <memory>

#include "gtk/ui_thread.hpp"
#include "platform/desktop.hpp"

namespace tw::platform::gtk {

std::shared_ptr<Clipboard> make_clipboard(std::shared_ptr<UiThread> ui);

}  // namespace tw::platform::gtk
