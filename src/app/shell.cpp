#include "app/shell.hpp"

#include <png.h>
#include <unistd.h>

#include <cstring>

#include "app/tray_status.hpp"
#include "assets/icons_table.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "config/identity.hpp"
#include "config/paths.hpp"
#include "host/plugins/desktop.hpp"
#include "recording/recovery.hpp"

namespace tw::app {

namespace {

// The HUD page draws its panel over the whole window with corners rounded this much.
constexpr double kHudCornerRadius = 14;

}  // namespace

host::WindowOptions hud_window_options() {
    host::WindowOptions o;
    o.label = "dictate-hud";
    o.url = "index.html";
    o.title = "Dictate";
    o.width = 340;
    o.height = 84;
    o.visible = false;
    o.resizable = false;
    o.decorations = false;
    o.transparent = true;
    o.corner_radius = kHudCornerRadius;
    o.always_on_top = true;
    o.always_on_bottom = false;
    o.focused = false;
    o.skip_taskbar = true;
    o.initialization_scripts = {"window.location.hash = '#dictate-hud';"};
    return o;
}

platform::Hotkey dictate_hotkey() { return platform::Hotkey{true, true, false, false, "Space"}; }

namespace {

// Decodes a PNG held in memory into RGBA; an error text when it is not one.
Result<platform::TrayIconSpec> decode_png(const std::string& bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return err(image.message[0] ? image.message : "not a PNG image");
    image.format = PNG_FORMAT_RGBA;
    platform::TrayIconSpec spec;
    spec.width = image.width;
    spec.height = image.height;
    spec.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, spec.rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return err(why);
    }
    return spec;
}

std::string executable_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

platform::TrayIconSpec tray_icon_spec() {
    auto decoded = decode_png(assets::icons_table().get("/32x32.png").value_or(""));
    if (!decoded) host::panic("failed to load tray icon: " + decoded.error());
    decoded->id = kTrayId;
    decoded->tooltip = config::kProductName;
    return std::move(*decoded);
}

Result<void> setup_app(const host::AppHandle& app) {
    // 1-2. The tray icon; it lives as long as the process.
    if (auto tray = app.platform().tray) {
        std::weak_ptr<host::AppCore> weak = app.core();
        auto added = tray->add(tray_icon_spec(), [weak](const platform::TrayEvent& event) {
            if (auto core = weak.lock()) {
                host::AppHandle handle(core);
                (void)handle.run_on_main_thread([handle, event] { on_tray_icon_event(handle, event); });
            }
        });
        if (!added) return added;
    }
    // 3. The tray status thread, on the steady clock: a manual world clock is left to the threads whose
    // sleeps the scenarios count.
    start_tray_status_thread(app.core(), platform::system_clock(), app.platform().tray);
    // 4. Closing "main" hides it.
    if (auto main = app.get_window(kMainLabel))
        main->on_window_event([app](const host::WindowEvent& e) { on_main_window_event(app, e); });
    // 5. The deep-link scheme for this user; the outcome is ignored.
    (void)host::register_deep_link_schemes(app, executable_path());
    // 6. The HUD window; the program runs without one when it cannot be made.
    (void)app.create_window(hud_window_options());
    // 7. The hotkey.
    auto registered = host::register_global_shortcut(app, dictate_hotkey());
    if (registered) {
        log_line("[dictate]", "global hotkey registered: Cmd+Shift+Space");
    } else {
        log_line("[dictate]", "failed to register global hotkey: " + registered.error());
        (void)app.emit("dictate://hotkey-conflict", json::encode(registered.error()));
    }
    // 8. Recordings left unfinished by a process that died are repaired in place, off the event loop so that
    // the windows show meanwhile; what this process records from now on is left alone.
    if (auto folder = app_data_dir(); folder && app.platform().encoders)
        (void)app.runtime().spawn_blocking([folder = *folder, encoders = app.platform().encoders,
                                            since = std::filesystem::file_time_type::clock::now()] {
            return recording::repair_unfinished_recordings(folder, *encoders, since);
        });
    return {};
}

void show_main_window(host::Window window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.set_focus();
}

std::vector<std::string> collect_deep_link_urls(const std::vector<std::string>& args) {
    std::vector<std::string> urls;
    for (const auto& a : args)
        if (a.rfind(kDeepLinkPrefix, 0) == 0) urls.push_back(a);
    return urls;
}

void on_second_instance(const host::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
    auto urls = collect_deep_link_urls(args);
    if (!urls.empty()) (void)app.emit("deep-link://new-url", json::encode(urls));
    if (auto main = app.get_window(kMainLabel)) show_main_window(*main);
}

void on_main_window_event(const host::AppHandle& app, const host::WindowEvent& event) {
    if (event.kind() != host::WindowEventKind::CloseRequested) return;
    event.prevent_close();
    if (auto main = app.get_window(kMainLabel)) (void)main->hide();
}

void on_tray_icon_event(const host::AppHandle& app, const platform::TrayEvent& event) {
    if (event.kind != platform::TrayEvent::Kind::Click || event.button != platform::MouseButton::Left ||
        event.state != platform::ButtonState::Up)
        return;
    auto main = app.get_window(kMainLabel);
    if (!main) return;
    auto visible = main->is_visible();
    auto focused = main->is_focused();
    if (!focused) return show_main_window(*main);
    if (visible && *visible && *focused)
        (void)main->hide();
    else
        show_main_window(*main);
}

void on_dictate_hotkey(const host::AppHandle& app, const platform::Hotkey&, platform::KeyState state) {
    bool pressed = state == platform::KeyState::Pressed;
    log_line("[dictate]", std::string("hotkey event state=") + (pressed ? "Pressed" : "Released"));
    if (!pressed) return;
    log_line("[dictate]", "emitting dictate://toggle");
    (void)app.emit("dictate://toggle", "null");
}

}  // namespace tw::app
