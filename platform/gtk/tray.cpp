#include "gtk/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <mutex>
#include <set>

#include "base/log.hpp"

namespace tw::platform::gtk {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

struct Icon {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* status = nullptr;
    std::string added_tooltip;
    std::string icon_name;  // our own copy: the indicator's may be freed while it is set again
    std::function<void(const TrayEvent&)> handler;
};

// The folder the icons' pictures are written to for the tray host to read: private to this user.
std::string icon_folder() {
    return std::string(g_get_user_runtime_dir()) + "/tallowick-tray";
}

// A name the icon's picture can have as a file: the id with every character but letters, digits, "-" and "_"
// replaced.
std::string icon_name(const std::string& id) {
    std::string name = "tray-";
    for (char c : id)
        name += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_')
                    ? c
                    : '_';
    return name;
}

Result<void> write_picture(const TrayIconSpec& spec, const std::string& file) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(spec.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(spec.width), static_cast<int>(spec.height),
                                                 static_cast<int>(spec.width * 4), nullptr, nullptr);
    if (!pixbuf) return err("failed to build the tray icon's picture");
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return err("failed to write the tray icon's picture " + file + ": " + why);
    }
    return {};
}

// The indicator without its fall-back to an XEmbed status icon: the icon is a StatusNotifierItem, shown where
// a tray host runs and not at all elsewhere (the fall-back's timer, fired while no host runs, crashed the
// program inside the library).
GType tray_indicator_type() {
    static const GType type = [] {
        GTypeQuery parent;
        g_type_query(APP_INDICATOR_TYPE, &parent);
        GTypeInfo info{};
        info.class_size = static_cast<guint16>(parent.class_size);
        info.instance_size = static_cast<guint16>(parent.instance_size);
        info.class_init = +[](gpointer klass, gpointer) {
            auto* indicator = static_cast<AppIndicatorClass*>(klass);
            indicator->fallback = nullptr;
            indicator->unfallback = nullptr;
        };
        return g_type_register_static(APP_INDICATOR_TYPE, "TallowickTrayIndicator", &info, GTypeFlags{});
    }();
    return type;
}

// What the UI thread keeps of the icons; work posted there holds it, so it outlives the tray object.
struct TrayState {
    std::map<std::string, std::unique_ptr<Icon>> icons;
    guint watch = 0;
    bool told = false;
};

void show_status(Icon& icon, const std::string& text) {
    app_indicator_set_title(icon.indicator, text.c_str());
    app_indicator_set_icon_full(icon.indicator, icon.icon_name.c_str(), text.c_str());
    app_indicator_set_label(icon.indicator, text == icon.added_tooltip ? "" : text.c_str(), "");
    gtk_menu_item_set_label(GTK_MENU_ITEM(icon.status), text.c_str());
}

// Says once when no tray host is there to show the icons.
void watch_tray_host(TrayState& state) {
    if (state.watch) return;
    state.watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        +[](GDBusConnection*, const gchar*, gpointer data) {
            auto* held = static_cast<TrayState*>(data);
            if (held->told) return;
            held->told = true;
            log_line("[tray]", std::string("no tray host (") + kWatcher +
                                   ") runs on the session bus: the tray icon is not shown until one starts");
        },
        &state, nullptr);
}

Result<void> create_icon(TrayState& state, const TrayIconSpec& spec,
                         std::function<void(const TrayEvent&)> handler) {
    std::string folder = icon_folder();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return err("failed to create the tray icon's folder " + folder);
    std::string name = icon_name(spec.id);
    if (auto written = write_picture(spec, folder + "/" + name + ".png"); !written) return written;

    auto icon = std::make_unique<Icon>();
    icon->added_tooltip = spec.tooltip;
    icon->icon_name = name;
    icon->handler = std::move(handler);
    icon->indicator = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", spec.id.c_str(), "category",
                                                 "ApplicationStatus", "icon-name", name.c_str(),
                                                 "icon-theme-path", folder.c_str(), nullptr));
    if (!icon->indicator) return err("failed to create the tray icon");

    icon->menu = gtk_menu_new();
    // The menu lives as long as the icon, whatever the indicator does with its own reference.
    g_object_ref_sink(icon->menu);
    icon->status = gtk_menu_item_new_with_label("");
    gtk_widget_set_sensitive(icon->status, FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), icon->status);
    gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), gtk_separator_menu_item_new());
    GtkWidget* toggle = gtk_menu_item_new_with_label(kTrayToggleLabel);
    g_signal_connect(
        toggle, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* held = static_cast<Icon*>(data);
            if (held->handler)
                held->handler(TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
        }),
        icon.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), toggle);
    gtk_widget_show_all(icon->menu);
    app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
    app_indicator_set_secondary_activate_target(icon->indicator, toggle);
    show_status(*icon, spec.tooltip);
    app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
    state.icons.emplace(spec.id, std::move(icon));
    watch_tray_host(state);
    return {};
}

class IndicatorTray : public Tray {
  public:
    explicit IndicatorTray(std::shared_ptr<UiThread> ui)
        : ui_(std::move(ui)), state_(std::make_shared<TrayState>()) {}

    ~IndicatorTray() override {
        ui_->post([state = state_] {
            if (state->watch) g_bus_unwatch_name(state->watch);
            for (auto& [id, icon] : state->icons) {
                g_object_unref(icon->indicator);
                gtk_widget_destroy(icon->menu);
                g_object_unref(icon->menu);
            }
            state->icons.clear();
        });
    }

    Result<void> add(const TrayIconSpec& spec, std::function<void(const TrayEvent&)> handler) override {
        if (spec.id.empty()) return err("a tray icon needs an id");
        if (spec.width == 0 || spec.height == 0 || spec.rgba.size() != size_t{spec.width} * spec.height * 4)
            return err("the tray icon's picture is not " + std::to_string(spec.width) + " by " +
                       std::to_string(spec.height) + " RGBA pixels");
        {
            std::lock_guard lk(mutex_);
            if (!ids_.insert(spec.id).second)
                return err("a tray icon with id `" + spec.id + "` already exists");
        }
        // Added while the program starts, when the main loop may still be busy creating the windows' web
        // views (seconds on a loaded machine): a slow loop delays the icon rather than failing the start.
        auto added = ui_->call<void>(
            [state = state_, spec, handler = std::move(handler)]() mutable {
                return create_icon(*state, spec, std::move(handler));
            },
            std::chrono::seconds(60));
        if (!added) {
            std::lock_guard lk(mutex_);
            ids_.erase(spec.id);
        }
        return added;
    }

    Result<void> set_tooltip(const std::string& id, const std::string& tooltip) override {
        {
            std::lock_guard lk(mutex_);
            if (!ids_.count(id)) return err("tray icon not found");
        }
        ui_->post([state = state_, id, tooltip] {
            auto it = state->icons.find(id);
            if (it != state->icons.end()) show_status(*it->second, tooltip);
        });
        return {};
    }

  private:
    std::shared_ptr<UiThread> ui_;
    std::shared_ptr<TrayState> state_;
    std::mutex mutex_;
    std::set<std::string> ids_;
};

}  // namespace

std::shared_ptr<Tray> make_tray(std::shared_ptr<UiThread> ui) {
    return std::make_shared<IndicatorTray>(std::move(ui));
}

}  // namespace tw::platform::gtk
