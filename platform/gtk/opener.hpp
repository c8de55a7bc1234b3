// Opening a URL or a file with the desktop's default handler (GIO's launch of the default application).
#pragma once

#include <memory>

#include "gtk/ui_thread.hpp"
#include "platform/desktop.hpp"

namespace tw::platform::gtk {

std::shared_ptr<Opener> make_opener(std::shared_ptr<UiThread> ui);

}  // namespace tw::platform::gtk
