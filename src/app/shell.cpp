#include "app/shell.hpp"

#include <png.h>
#include <unistd.h>

#include <cstring>

#include "app/owner.hpp"
#include "app/recorders.hpp"
#include "app/tray_status.hpp"
#include "assets/icons_table.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "config/identity.hpp"
#include "config/paths.hpp"
#include "dictate/live_stream.hpp"
#include "dictate/model.hpp"
#include "dictate/paste.hpp"
#include "host/plugins/desktop.hpp"
#include "meeting/detector.hpp"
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

// The hotkey as the start-up line names it: the Windows program's line names the macOS keys.
std::string hotkey_log_name(const host::AppHandle& app) {
    return app.platform().desktop_log_texts ? dictate_hotkey().to_string() : "Cmd+Shift+Space";
}

void set_hotkey_conflict(const host::AppHandle& app, const std::optional<std::string>& conflict) {
    auto status = app.try_state<HotkeyStatus>();
    if (!status) return;
    std::lock_guard lk(status->mutex);
    status->conflict = conflict;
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
    // What runs on beyond a call, adopted by the owner, which ends it when the application ends (a quit, a
    // log-out) in the reverse order: the quit-signal watch, the tray status thread, the cloud dictation stream,
    // the meeting detector's threads, the clipboard's returns after pastes (put back at once), the recordings
    // (finished as a stop finishes them), and last the speech model, which no recognition uses any more by then.
    // The runtime's workers go after all of them, with the application (docs/threads.md).
    auto& owner = app.state<Owner>();
    owner.adopt("speech model", [] { dictate::release_model(); });
    auto recorders = app.try_state<Recorders>();
    if (recorders) owner.adopt("recordings", [recorders] { recorders->stop_all(); });
    if (auto returns = app.try_state<dictate::ClipboardReturns>())
        owner.adopt("clipboard returns", [returns] { returns->jobs.stop(); });
    if (auto detector = app.try_state<meeting::MeetingDetector>())
        owner.adopt("meeting detector", [detector] { detector->stop(); });
    owner.adopt("cloud dictation stream", [] { (void)dictate::dictate_stream_stop(); });
    // 3. The tray status thread, in real time: a manual world clock is left to the threads whose sleeps the
    // scenarios count.
    if (recorders) {
        auto tray_thread = std::make_shared<TrayStatusThread>([recorders] { return read_recorders(*recorders); },
                                                              app.platform().tray);
        owner.adopt("tray status", [tray_thread] { tray_thread->stop(); });
    }
    // 4. Closing "main" hides it.
    if (auto main = app.get_window(kMainLabel))
        main->on_window_event([app](const host::WindowEvent& e) { on_main_window_event(app, e); });
    // 5. The deep-link scheme for this user; the outcome is ignored.
    (void)host::register_deep_link_schemes(app, executable_path());
    // 6. The HUD window; the program runs without one when it cannot be made.
    (void)app.create_window(hud_window_options());
    // 7. The hotkey, kept where the desktop can wait for it: a hotkey that another program holds is taken as
    // soon as it is free. Its state outlives the event, for pages that start later.
    (void)app.manage(std::make_shared<HotkeyStatus>());
    auto registered = host::register_global_shortcut(app, dictate_hotkey(), &on_dictate_hotkey_held);
    if (registered) {
        log_line("[dictate]", "global hotkey registered: " + hotkey_log_name(app));
    } else {
        log_line("[dictate]", "failed to register global hotkey: " + registered.error());
        set_hotkey_conflict(app, registered.error());
        (void)app.emit("dictate://hotkey-conflict", json::encode(registered.error()));
    }
    // 8. Recordings left unfinished by a process that died are repaired in place, off the event loop so that
    // the windows show meanwhile; what this process records from now on is left alone.
    // The ones it finished are listed to the interface ("recordings-recovered", and the command
    // `list_recovered_recordings`), so that they can be uploaded.
    auto recovered = app.try_state<RecoveredRecordings>();
    if (auto folder = app_data_dir(); folder && app.platform().encoders && recovered)
        (void)app.runtime().spawn_blocking([app, recovered, folder = *folder, encoders = app.platform().encoders,
                                            since = std::filesystem::file_time_type::clock::now()] {
            auto found = recording::repair_unfinished_recordings(folder, *encoders, since);
            recovered->set(found);
            if (!found.empty()) (void)app.emit("recordings-recovered", json::encode(found));
            return found.size();
        });
    else if (recovered)
        recovered->set({});
    return {};
}

std::optional<std::string> hotkey_conflict(const host::AppHandle& app) {
    auto status = app.try_state<HotkeyStatus>();
    if (!status) return std::nullopt;
    std::lock_guard lk(status->mutex);
    return status->conflict;
}

void on_dictate_hotkey_held(const host::AppHandle& app, const std::optional<std::string>& conflict) {
    set_hotkey_conflict(app, conflict);
    if (!conflict) {
        log_line("[dictate]", "global hotkey registered: " + hotkey_log_name(app));
        (void)app.emit("dictate://hotkey-registered", "null");
    } else {
        log_line("[dictate]", "lost the global hotkey: " + *conflict);
        (void)app.emit("dictate://hotkey-conflict", json::encode(*conflict));
    }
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
