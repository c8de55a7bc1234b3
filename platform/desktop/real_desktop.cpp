#include "desktop/real_desktop.hpp"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <glib.h>

#include <map>
#include <mutex>

#include "atspi/automation.hpp"
#include "capture/ffmpeg_encoder.hpp"
#include "gtk/clipboard.hpp"
#include "gtk/notifications.hpp"
#include "gtk/opener.hpp"
#include "gtk/tray.hpp"
#include "linux/debian_installer.hpp"
#include "linux/secret_service_store.hpp"
#include "posix/process.hpp"
#include "pulse/pulse_audio.hpp"
#include "pulse/sound_captures.hpp"
#include "x11/capture.hpp"
#include "x11/x11_services.hpp"
#include "xdg/xdg_services.hpp"

namespace tw::platform::desktop {

bool is_clipboard_keeper() { return gtk::is_clipboard_keeper(); }

int run_clipboard_keeper(int* argc, char*** argv) {
    XInitThreads();
    return gtk::run_clipboard_keeper(argc, argv);
}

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

// Linux keeps no registry: the URL schemes are registered as desktop entries (`url_schemes`), the one thing
// the program writes there on Windows.
class NoRegistry final : public Registry {
  public:
    Result<void> set_string(const std::string& key, const std::string&, const std::string&) override {
        return err(std::string(kNoRegistry) + ": " + key);
    }
    Result<std::optional<std::string>> get_string(const std::string& key, const std::string&) override {
        return err(std::string(kNoRegistry) + ": " + key);
    }

  private:
    static constexpr const char* kNoRegistry = "this desktop has no registry";
};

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
    Services& s = d.services;
    s.monitors = x11->monitors;
    s.windows = x11->windows;
    s.keyboard = x11->keyboard;
    s.hotkeys = x11->hotkeys;
    s.automation = atspi::make_automation(x11->windows);
    s.capture = x11::make_x11_capture(nullptr, x11->monitors);
    s.encoders = std::make_shared<FfmpegEncoderFactory>();
    s.audio = pulse::make_audio_host();
    s.loopback = pulse::make_loopback();
    s.sound_captures = pulse::make_sound_captures();
    s.clipboard = gtk::make_clipboard(d.ui);
    s.opener = gtk::make_opener(d.ui);
    s.tray = gtk::make_tray(d.ui);
    s.notifications = gtk::make_notifications(d.ui, kApplicationName, kDesktopId);
    s.credentials = std::make_shared<linux_desktop::SecretServiceStore>();
    s.processes = posix::make_processes();
    s.url_schemes = xdg::make_url_schemes(s.processes);
    s.autostart = xdg::make_autostart(kApplicationName, kDesktopId, executable());
    s.installer = linux_desktop::make_debian_installer(s.processes);
    s.registry = std::make_shared<NoRegistry>();
    s.clock = system_clock();
    // No screen-copy program: the whole display's screenshot is a still of `capture`. Linux desktops have no
    // voice typing of their own behind a chord.
    s.screen_copy = nullptr;
    s.system_voice_typing = false;
    s.sound_failures_end_recordings = true;
    // The main window is hidden most of the time: failures must reach the user some other way.
    s.notify_dictation_failures = true;
    s.desktop_log_texts = true;
    if (auto missing = missing_services(s); !missing.empty()) {
        std::string names;
        for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
        return err("the desktop was put together without its " + names + " service");
    }
    return d;
}

}  // namespace tw::platform::desktop
