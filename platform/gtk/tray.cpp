#include "gtk/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "base/log.hpp"

namespace tw::platform::gtk {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The item's interface as the tray hosts read it, with the labels of the Ayatana indicators that some hosts
// show beside the icon.
constexpr const char* kItemXml = R"xml(<node><interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <property name="XAyatanaLabelGuide" type="s" access="read"/>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg type="s"/></signal>
  <signal name="XAyatanaNewLabel"><arg type="s"/><arg type="s"/></signal>
</interface></node>)xml";

struct TrayState;

struct Icon {
    std::string id;
    std::string object_path;  // of the item
    std::string menu_path;
    std::string bus_name;  // the well-known name registered with the watcher, or none (then the path is)
    std::string added_tooltip;
    std::string text;       // the status shown now
    std::string icon_name;  // the picture's file name in the icon folder, without ".png"
    std::string folder;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> argb;  // the picture in network byte order, as IconPixmap carries it
    guint registration = 0;
    guint owned_name = 0;
    bool name_owned = false;  // the bus has given the well-known name
    TrayState* state = nullptr;
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    DbusmenuMenuitem* status_item = nullptr;
    std::function<void(const TrayEvent&)> handler;

    std::string label() const { return text == added_tooltip ? std::string() : text; }
    void click() const {
        if (handler) handler(TrayEvent{TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
    }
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

// RGBA rows as ARGB32 in network byte order.
std::vector<uint8_t> argb_of(const TrayIconSpec& spec) {
    std::vector<uint8_t> out(spec.rgba.size());
    for (size_t i = 0; i + 3 < spec.rgba.size(); i += 4) {
        out[i] = spec.rgba[i + 3];
        out[i + 1] = spec.rgba[i];
        out[i + 2] = spec.rgba[i + 1];
        out[i + 3] = spec.rgba[i + 2];
    }
    return out;
}

// What the UI thread keeps of the icons; work posted there holds it, so it outlives the tray object.
struct TrayState {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* info = nullptr;
    std::map<std::string, std::unique_ptr<Icon>> icons;
    guint watch = 0;
    bool host_present = false;
    bool host_told = false;
    bool bus_told = false;
    unsigned next = 0;
};

GVariant* pixmaps(const Icon& icon) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!icon.argb.empty()) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                              bytes);
    }
    return g_variant_builder_end(&b);
}

GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer data) {
    const Icon& icon = *static_cast<Icon*>(data);
    const std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(icon.id.c_str());
    if (n == "Title") return g_variant_new_string(icon.text.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string(icon.icon_name.c_str());
    if (n == "IconThemePath") return g_variant_new_string(icon.folder.c_str());
    if (n == "IconPixmap") return pixmaps(icon);
    if (n == "OverlayIconName" || n == "AttentionIconName" || n == "XAyatanaLabelGuide")
        return g_variant_new_string("");
    if (n == "ToolTip") {
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", icon.icon_name.c_str(), &none, icon.text.c_str(), "");
    }
    if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (n == "Menu") return g_variant_new_object_path(icon.menu_path.c_str());
    if (n == "XAyatanaLabel") return g_variant_new_string(icon.label().c_str());
    return nullptr;
}

void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* call, gpointer data) {
    const Icon& icon = *static_cast<Icon*>(data);
    // The middle click; a left click opens the menu (the item is a menu), so Activate does nothing of its own.
    if (std::string(method) == "SecondaryActivate") icon.click();
    g_dbus_method_invocation_return_value(call, nullptr);
}

void emit(TrayState& state, const Icon& icon, const char* signal, GVariant* args = nullptr) {
    if (!state.bus || !icon.registration) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return;
    }
    g_dbus_connection_emit_signal(state.bus, nullptr, icon.object_path.c_str(), kItemInterface, signal, args,
                                  nullptr);
}

// Tells the watcher of the item: by its well-known name, or by its path when it has none.
void register_with_watcher(TrayState& state, const Icon& icon) {
    if (!state.bus || !icon.registration) return;
    // A watcher looks the name up: it is told once the name is this connection's.
    if (!icon.bus_name.empty() && !icon.name_owned) return;
    const std::string& what = icon.bus_name.empty() ? icon.object_path : icon.bus_name;
    g_dbus_connection_call(state.bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", what.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           nullptr, nullptr);
}

// Registers every icon whenever a tray host's watcher appears (it forgets them when it restarts); says once
// when none is there to show them.
void watch_tray_host(TrayState& state) {
    if (state.watch || !state.bus) return;
    state.watch = g_bus_watch_name_on_connection(
        state.bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* held = static_cast<TrayState*>(data);
            held->host_present = true;
            for (auto& [id, icon] : held->icons) register_with_watcher(*held, *icon);
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
            auto* held = static_cast<TrayState*>(data);
            held->host_present = false;
            if (held->host_told) return;
            held->host_told = true;
            log_line("[tray]", std::string("no tray host (") + kWatcher +
                                   ") runs on the session bus: the tray icon is not shown until one starts");
        },
        &state, nullptr);
}

void show_status(TrayState& state, Icon& icon, const std::string& text) {
    if (text == icon.text) return;
    const std::string old_label = icon.label();
    icon.text = text;
    dbusmenu_menuitem_property_set(icon.status_item, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
    emit(state, icon, "NewTitle");
    emit(state, icon, "NewToolTip");
    if (icon.label() != old_label) emit(state, icon, "XAyatanaNewLabel", g_variant_new("(ss)", icon.label().c_str(), ""));
}

GDBusConnection* session_bus(TrayState& state) {
    if (state.bus) return state.bus;
    GError* error = nullptr;
    state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!state.bus && !state.bus_told) {
        state.bus_told = true;
        log_line("[tray]", std::string("no session bus: the tray icon is not shown (") +
                               (error ? error->message : "unknown error") + ")");
    }
    if (error) g_error_free(error);
    return state.bus;
}

void destroy_icon(TrayState& state, Icon& icon) {
    if (icon.registration && state.bus) g_dbus_connection_unregister_object(state.bus, icon.registration);
    if (icon.owned_name) g_bus_unown_name(icon.owned_name);
    if (icon.menu_server) g_object_unref(icon.menu_server);
    if (icon.menu_root) g_object_unref(icon.menu_root);
}

Result<void> create_icon(TrayState& state, const TrayIconSpec& spec, std::function<void(const TrayEvent&)> handler) {
    std::string folder = icon_folder();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return err("failed to create the tray icon's folder " + folder);
    std::string name = icon_name(spec.id);
    if (auto written = write_picture(spec, folder + "/" + name + ".png"); !written) return written;

    auto icon = std::make_unique<Icon>();
    const unsigned n = ++state.next;
    icon->id = spec.id;
    icon->object_path = n == 1 ? "/StatusNotifierItem" : "/StatusNotifierItem" + std::to_string(n);
    icon->menu_path = n == 1 ? "/MenuBar" : "/MenuBar" + std::to_string(n);
    icon->added_tooltip = spec.tooltip;
    icon->text = spec.tooltip;
    icon->icon_name = name;
    icon->folder = folder;
    icon->width = spec.width;
    icon->height = spec.height;
    icon->argb = argb_of(spec);
    icon->handler = std::move(handler);

    // The menu: the status line (insensitive), a separator and the item that does what a click does.
    icon->menu_root = dbusmenu_menuitem_new();
    icon->status_item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(icon->status_item, DBUSMENU_MENUITEM_PROP_LABEL, spec.tooltip.c_str());
    dbusmenu_menuitem_property_set_bool(icon->status_item, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
    dbusmenu_menuitem_child_append(icon->menu_root, icon->status_item);
    g_object_unref(icon->status_item);  // the root holds it
    DbusmenuMenuitem* separator = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(separator, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    dbusmenu_menuitem_child_append(icon->menu_root, separator);
    g_object_unref(separator);
    DbusmenuMenuitem* toggle = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(toggle, DBUSMENU_MENUITEM_PROP_LABEL, kTrayToggleLabel);
    g_signal_connect(toggle, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) { static_cast<Icon*>(data)->click(); }),
                     icon.get());
    dbusmenu_menuitem_child_append(icon->menu_root, toggle);
    g_object_unref(toggle);

    if (GDBusConnection* bus = session_bus(state)) {
        GError* error = nullptr;
        if (!state.info) state.info = g_dbus_node_info_new_for_xml(kItemXml, &error);
        if (!state.info) {
            std::string why = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            destroy_icon(state, *icon);
            return err("failed to describe the tray icon: " + why);
        }
        static const GDBusInterfaceVTable vtable{&item_call, &item_property, nullptr, {}};
        icon->registration = g_dbus_connection_register_object(bus, icon->object_path.c_str(),
                                                               state.info->interfaces[0], &vtable, icon.get(),
                                                               nullptr, &error);
        if (!icon->registration) {
            std::string why = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            destroy_icon(state, *icon);
            return err("failed to create the tray icon: " + why);
        }
        icon->menu_server = dbusmenu_server_new(icon->menu_path.c_str());
        dbusmenu_server_set_root(icon->menu_server, icon->menu_root);
        if (n == 1) {
            icon->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
            icon->state = &state;
            icon->owned_name = g_bus_own_name_on_connection(
                bus, icon->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, gpointer data) {
                    auto* owner = static_cast<Icon*>(data);
                    owner->name_owned = true;
                    if (owner->state->host_present) register_with_watcher(*owner->state, *owner);
                },
                +[](GDBusConnection*, const gchar*, gpointer data) {
                    // Another process holds the name: the item is told by its path instead.
                    auto* owner = static_cast<Icon*>(data);
                    if (owner->name_owned || owner->bus_name.empty()) return;
                    owner->bus_name.clear();
                    if (owner->state->host_present) register_with_watcher(*owner->state, *owner);
                },
                icon.get(), nullptr);
        }
    }
    Icon& made = *icon;
    state.icons.emplace(spec.id, std::move(icon));
    // Registered now when a host is there already, else when one appears.
    if (state.host_present) register_with_watcher(state, made);
    watch_tray_host(state);
    return {};
}

class StatusNotifierTray : public Tray {
  public:
    explicit StatusNotifierTray(std::shared_ptr<UiThread> ui)
        : ui_(std::move(ui)), state_(std::make_shared<TrayState>()) {}

    ~StatusNotifierTray() override {
        ui_->post([state = state_] {
            if (state->watch) g_bus_unwatch_name(state->watch);
            for (auto& [id, icon] : state->icons) destroy_icon(*state, *icon);
            state->icons.clear();
            if (state->info) g_dbus_node_info_unref(state->info);
            if (state->bus) g_object_unref(state->bus);
        });
    }

    Result<void> add(const TrayIconSpec& spec, std::function<void(const TrayEvent&)> handler) override {
        if (spec.id.empty()) return err("a tray icon needs an id");
        if (spec.width == 0 || spec.height == 0 || spec.rgba.size() != size_t{spec.width} * spec.height * 4)
            return err("the tray icon's picture is not " + std::to_string(spec.width) + " by " +
                       std::to_string(spec.height) + " RGBA pixels");
        {
            std::lock_guard lk(mutex_);
            if (!ids_.insert(spec.id).second) return err("a tray icon with id `" + spec.id + "` already exists");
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
            if (it != state->icons.end()) show_status(*state, *it->second, tooltip);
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
    return std::make_shared<StatusNotifierTray>(std::move(ui));
}

}  // namespace tw::platform::gtk
