// A notification server for the desktop session: org.freedesktop.Notifications on the session bus, which
// keeps what it is sent and lets a test press a notification's button as a user would. Its own interface on
// the same object, org.tallowick.Test.Notifications:
//   Sent() -> s               every notification received, as a JSON array of {"id", "app_name", "summary",
//                             "body", "icon", "actions": [key, label, ...], "hints": {name: text}}
//   InvokeAction(u id, s key) ActionInvoked(id, key), then NotificationClosed(id, 2), as a click sends them
// Started by tests/desktop/session when TW_NOTIFICATION_SERVER names it; it ends when the session does.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

constexpr const char* kInterfaces = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.tallowick.Test.Notifications">
    <method name="Sent"><arg type="s" direction="out"/></method>
    <method name="InvokeAction"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

nlohmann::json sent = nlohmann::json::array();
guint32 last_id = 0;

void emit(GDBusConnection* bus, const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, signal, args, nullptr);
}

void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* args, GDBusMethodInvocation* call, gpointer) {
    std::string m = method;
    if (m == "GetCapabilities") {
        const gchar* caps[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            call, g_variant_new("(ssss)", "tw-test-notifications", "tallowick tests", "1", "1.2"));
    } else if (m == "Notify") {
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        g_variant_get(args, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        nlohmann::json entry{{"id", replaces ? replaces : ++last_id},
                             {"app_name", app},
                             {"summary", summary},
                             {"body", body},
                             {"icon", icon},
                             {"actions", nlohmann::json::array()},
                             {"hints", nlohmann::json::object()}};
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) entry["actions"].push_back(action);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                entry["hints"][key] = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        guint32 id = entry["id"];
        sent.push_back(std::move(entry));
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
    } else if (m == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(args, "(u)", &id);
        g_dbus_method_invocation_return_value(call, nullptr);
        emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 3u));
    } else if (m == "Sent") {
        g_dbus_method_invocation_return_value(call, g_variant_new("(s)", sent.dump().c_str()));
    } else if (m == "InvokeAction") {
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(args, "(u&s)", &id, &key);
        emit(bus, "ActionInvoked", g_variant_new("(us)", id, key));
        emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 2u));
        g_dbus_method_invocation_return_value(call, nullptr);
    } else {
        g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
    }
}

}  // namespace

int main() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, &error);
    if (!node) {
        std::fprintf(stderr, "notification server: %s\n", error->message);
        return 1;
    }
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(
        G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection* bus, const gchar*, gpointer data) {
            auto* info = static_cast<GDBusNodeInfo*>(data);
            for (int i = 0; info->interfaces[i]; ++i)
                g_dbus_connection_register_object(bus, kPath, info->interfaces[i], &vtable, nullptr, nullptr,
                                                  nullptr);
        },
        nullptr,
        +[](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "notification server: %s is taken or the bus is gone\n", kName);
            std::exit(1);
        },
        node, nullptr);
    g_main_loop_run(loop);
    return 0;
}
