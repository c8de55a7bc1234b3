#include "desktop/real_desktop.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <glib.h>

#include <map>
#include <mutex>

#include "gtk/clipboard.hpp"
#include "gtk/opener.hpp"
#include "linux/secret_service_store.hpp"
#include "posix/process.hpp"
#include "sim/world.hpp"

namespace tw::platform::desktop {

void prepare_threads() { XInitThreads(); }

bool display_available() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

Result<RealDesktop> open_real_desktop(int* argc, char*** argv, gtk::WebViewOptions webview) {
    // The X11 services below speak to the X server; GTK must too, also under a Wayland session.
    gdk_set_allowed_backends("x11");
    g_set_prgname("tallowick");
    g_set_application_name("Tallowick AI");
    auto ui = gtk::UiThread::start(argc, argv);
    if (!ui) return std::move(ui).take_error();
    RealDesktop d;
    d.ui = *ui;
    d.windows = gtk::make_web_windows(d.ui, std::move(webview));
    // Not real yet on this desktop: the simulated default desktop's services stand in for them.
    sim::World stand_in = sim::default_world();
    d.services = stand_in.services();
    d.services.clipboard = gtk::make_clipboard(d.ui);
    d.services.opener = gtk::make_opener(d.ui);
    d.services.credentials = std::make_shared<linux_desktop::SecretServiceStore>();
    d.services.processes = posix::make_processes();
    return d;
}

}  // namespace tw::platform::desktop
