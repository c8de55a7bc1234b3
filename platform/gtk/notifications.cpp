#include "gtk/notifications.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>
#include <vector>

namespace tw::platform::gtk {

namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
// How long a question to the server may take; one that the bus first starts gets this long too.
constexpr int kServerPatienceMs = 5000;

using ActionHandler = std::function<void(const Notification&, const std::string&)>;

struct Handlers {
    std::mutex mutex;
    std::vector<ActionHandler> list;
};

// What an action's button carries back: the notification and the handlers of the centre that showed it.
struct ActionContext {
    std::weak_ptr<Handlers> handlers;
    Notification notification;
};

// The error's text without the D-Bus error name that GDBus puts before it.
std::string message_of(GError* error) {
    if (!error) return "unknown error";
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message;
}

// Whether the failure says that no server is there: nobody owns the name and the bus cannot start one.
bool no_server(GError* error) {
    if (!error || !g_dbus_error_is_remote_error(error)) return false;
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string n = name ? name : "";
    g_free(name);
    return n == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           n == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
           n.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0;
}

class ServerNotifications : public Notifications {
  public:
    ServerNotifications(std::shared_ptr<UiThread> ui, std::string app_name, std::string desktop_entry)
        : ui_(std::move(ui)),
          app_name_(std::move(app_name)),
          desktop_entry_(std::move(desktop_entry)),
          handlers_(std::make_shared<Handlers>()) {}

    bool permission_granted() override {
        {
            std::lock_guard lk(mutex_);
            if (granted_) return true;
        }
        // Asked on the calling thread with a connection of its own: a server that the bus starts first must
        // not hold up the UI thread.
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            if (error) g_error_free(error);
            return false;
        }
        GVariant* info = g_dbus_connection_call_sync(
            bus, kServer, kServerPath, kServer, "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
            G_DBUS_CALL_FLAGS_NONE, kServerPatienceMs, nullptr, &error);
        g_object_unref(bus);
        if (error) g_error_free(error);
        if (!info) return false;
        g_variant_unref(info);
        std::lock_guard lk(mutex_);
        granted_ = true;
        return true;
    }

    Result<void> show(const Notification& n) override {
        return ui_->call<void>(
            [app = app_name_, entry = desktop_entry_, handlers = handlers_, n]() -> Result<void> {
                if (!notify_is_initted() && !notify_init(app.c_str()))
                    return err("failed to start notifications (libnotify)");
                NotifyNotification* shown =
                    notify_notification_new(n.title.c_str(), n.body.c_str(), entry.c_str());
                notify_notification_set_hint_string(shown, "desktop-entry", entry.c_str());
                for (const auto& action : n.actions)
                    notify_notification_add_action(
                        shown, action.id.c_str(), action.title.c_str(),
                        +[](NotifyNotification*, char* id, gpointer data) {
                            auto* context = static_cast<ActionContext*>(data);
                            auto held = context->handlers.lock();
                            if (!held) return;
                            std::vector<ActionHandler> list;
                            {
                                std::lock_guard lk(held->mutex);
                                list = held->list;
                            }
                            for (auto& handler : list) handler(context->notification, id);
                        },
                        new ActionContext{handlers, n},
                        +[](gpointer data) { delete static_cast<ActionContext*>(data); });
                GError* error = nullptr;
                if (!notify_notification_show(shown, &error)) {
                    bool absent = no_server(error);
                    std::string why = message_of(error);
                    if (error) g_error_free(error);
                    g_object_unref(shown);
                    if (absent)
                        return err("no notification server runs on the session bus (" + std::string(kServer) +
                                   "): " + why);
                    return err("the notification server did not take the notification: " + why);
                }
                // Kept until the server closes it, so that its buttons still answer.
                g_signal_connect(shown, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer) {
                                     g_object_unref(closed);
                                 }),
                                 nullptr);
                return {};
            },
            std::chrono::milliseconds(kServerPatienceMs * 2));
    }

    void on_action(ActionHandler handler) override {
        std::lock_guard lk(handlers_->mutex);
        handlers_->list.push_back(std::move(handler));
    }

  private:
    std::shared_ptr<UiThread> ui_;
    std::string app_name_;
    std::string desktop_entry_;
    std::shared_ptr<Handlers> handlers_;
    std::mutex mutex_;
    bool granted_ = false;
};

}  // namespace

std::shared_ptr<Notifications> make_notifications(std::shared_ptr<UiThread> ui, std::string app_name,
                                                  std::string desktop_entry) {
    return std::make_shared<ServerNotifications>(std::move(ui), std::move(app_name),
                                                 std::move(desktop_entry));
}

}  // namespace tw::platform::gtk
