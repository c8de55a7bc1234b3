#include "desktop/real_desktop.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <glib.h>

#include <map>
#include <mutex>

#include "atspi/automation.hpp"
#include "gtk/clipboard.hpp"
#include "gtk/notifications.hpp"
#include "gtk/opener.hpp"
#include "gtk/tray.hpp"
#include "linux/debian_installer.hpp"
#include "linux/secret_service_store.hpp"
#include "posix/process.hpp"
#include "pulse/pulse_audio.hpp"
#include "pulse/sound_captures.hpp"
#include "sim/world.hpp"
#include "x11/capture.hpp"
#include "x11/x11_services.hpp"
#include "xdg/xdg_services.hpp"

namespace tw::platform::desktop {

void prepare_threads() { XInitThreads(); }

bool display_available() { return x11::display_available(nullptr); }

namespace {

// The program's name on this desktop: its desktop entry and its icon, as its windows' WM_CLASS ("Tallowick")
// and the application name set below.
constexpr const char* kDesktopId = "tallowick";
constexpr const char* kApplicationName = "Tallowick AI";

std::filesystem::path executable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(kDesktopId) : exe;
}

}  // namespace

Result<RealDesktop> open_real_desktop(int* argc, char*** argv, gtk::WebViewOptions webview) {
    // The X11 services below speak to the X server; GTK must too, also under a Wayland session.
    gdk_set_allowed_backends("x11");
    g_set_prgname("tallowick");
    g_set_application_name("Tallowick AI");
    auto x11 = x11::open_x11_services(nullptr);
    if (!x11) return std::move(x11).take_error();
    auto ui = gtk::UiThread::start(argc, argv);
    if (!ui) return std::move(ui).take_error();
    RealDesktop d;
    d.ui = *ui;
    d.windows = gtk::make_web_windows(d.ui, std::move(webview));
    // Not real yet on this desktop: the simulated default desktop's services stand in for them.
    sim::World stand_in = sim::default_world();
    d.services = stand_in.services();
    d.services.monitors = x11->monitors;
    d.services.windows = x11->windows;
    d.services.keyboard = x11->keyboard;
    d.services.hotkeys = x11->hotkeys;
    d.services.automation = atspi::make_automation(x11->windows);
    d.services.capture = x11::make_x11_capture(nullptr, x11->monitors);
    d.services.screenshot_program = false;
    d.services.audio = pulse::make_audio_host();
    d.services.loopback = pulse::make_loopback();
    d.services.sound_captures = pulse::make_sound_captures();
    d.services.clipboard = gtk::make_clipboard(d.ui);
    d.services.opener = gtk::make_opener(d.ui);
    d.services.credentials = std::make_shared<linux_desktop::SecretServiceStore>();
    // Linux desktops have no voice typing of their own behind a chord.
    d.services.system_voice_typing = false;
    d.services.processes = posix::make_processes();
    d.services.tray = gtk::make_tray(d.ui);
    d.services.notifications = gtk::make_notifications(d.ui, kApplicationName, kDesktopId);
    d.services.url_schemes = xdg::make_url_schemes(d.services.processes);
    d.services.autostart = xdg::make_autostart(kApplicationName, kDesktopId, executable());
    d.services.installer = linux_desktop::make_debian_installer(d.services.processes);
    return d;
}

}  // namespace tw::platform::desktop
