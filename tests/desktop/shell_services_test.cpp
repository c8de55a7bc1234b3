// The tray icon and the notifications of the real desktop on the session bus of tests/desktop/session: the
// tray with no tray host and with a StatusNotifierWatcher of the test's own, the notifications against the
// session's recording notification server (TW_NOTIFICATION_SERVER) and against a bus with no server at all.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "gtk/notifications.hpp"
#include "gtk/tray.hpp"
#include "gtk/ui_thread.hpp"
#include "support/eventually.hpp"

namespace tw {
namespace {

using platform::gtk::UiThread;
using testing::eventually;

// The GTK main loop on a thread of its own, as the program's main thread runs it; one for the whole process,
// since GTK starts once.
std::shared_ptr<UiThread> ui() {
    struct Loop {
        std::shared_ptr<UiThread> ui;
        std::thread thread;
        Loop() {
            std::promise<std::shared_ptr<UiThread>> started;
            thread = std::thread([&started] {
                int argc = 0;
                char** argv = nullptr;
                auto made = UiThread::start(&argc, &argv);
                if (!made) {
                    started.set_value(nullptr);
                    return;
                }
                auto loop = *made;
                started.set_value(loop);
                loop->run();
            });
            ui = started.get_future().get();
        }
        ~Loop() {
            if (ui) ui->quit();
            thread.join();
        }
    };
    static Loop loop;
    return loop.ui;
}

struct Bus {
    GDBusConnection* connection = nullptr;
    // A connection of its own to the session bus: a peer apart from the one the services under test use.
    Bus() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address)
            connection = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        g_free(address);
        if (error) g_error_free(error);
    }
    ~Bus() {
        if (connection) g_object_unref(connection);
    }
    // A method's answer, or nothing (and the error in `why`).
    GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                   GVariant* args, const char* reply, std::string* why = nullptr) const {
        GError* error = nullptr;
        GVariant* out = g_dbus_connection_call_sync(connection, dest.c_str(), path.c_str(), iface, method,
                                                    args, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (error) {
            if (why) *why = error->message;
            g_error_free(error);
        }
        return out;
    }
    std::string property(const std::string& dest, const std::string& path, const char* iface,
                         const char* name) const {
        GVariant* answer = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", iface, name), "(v)");
        if (!answer) return "<none>";
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        std::string text =
            g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)        ? g_variant_get_string(value, nullptr)
            : g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(value, nullptr)
                                                                      : "<not a text>";
        g_variant_unref(value);
        g_variant_unref(answer);
        return text;
    }
};

platform::TrayIconSpec red_icon(const std::string& id) {
    platform::TrayIconSpec spec{id, 32, 32, {}, "Tallowick AI"};
    for (int i = 0; i < 32 * 32; ++i) spec.rgba.insert(spec.rgba.end(), {220, 40, 40, 255});
    return spec;
}

struct TrayEvents {
    std::mutex mutex;
    std::vector<platform::TrayEvent> seen;
    std::function<void(const platform::TrayEvent&)> handler() {
        return [this](const platform::TrayEvent& e) {
            std::lock_guard lk(mutex);
            seen.push_back(e);
        };
    }
    size_t count() {
        std::lock_guard lk(mutex);
        return seen.size();
    }
};

TEST(TrayWithoutHost, StartsAndRunsWithNothingToShowIt) {
    ASSERT_TRUE(ui());
    auto tray = platform::gtk::make_tray(ui());
    TrayEvents events;
    ASSERT_TRUE(tray->add(red_icon("main-tray"), events.handler()));
    EXPECT_TRUE(tray->set_tooltip("main-tray", "\u25CF Mic recording \u00B7 02:05"));
    EXPECT_EQ(tray->set_tooltip("other", "x").error(), "tray icon not found");
    EXPECT_EQ(tray->add(red_icon("main-tray"), nullptr).error(),
              "a tray icon with id `main-tray` already exists");
    auto odd = red_icon("odd");
    odd.rgba.pop_back();
    EXPECT_FALSE(tray->add(odd, nullptr));
    // The UI thread goes on answering.
    EXPECT_TRUE((ui()->call<int>([] { return Result<int>(1); })));
}

// A tray host's watcher of the test's own: it records the items that register with it.
class Watcher {
  public:
    Watcher() {
        auto registered = ui()->call<void>([this]() -> Result<void> {
            GError* error = nullptr;
            info_ = g_dbus_node_info_new_for_xml(kXml, &error);
            if (!info_) return err(error->message);
            static const GDBusInterfaceVTable vtable{&Watcher::on_call, &Watcher::on_property, nullptr, {}};
            if (!g_dbus_connection_register_object(bus_.connection, "/StatusNotifierWatcher",
                                                   info_->interfaces[0], &vtable, this, nullptr, &error))
                return err(error->message);
            return {};
        });
        EXPECT_TRUE(registered) << registered.error();
        GVariant* owned =
            bus_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), "(u)");
        EXPECT_TRUE(owned);
        if (owned) g_variant_unref(owned);
    }
    // The first item registered: its bus name and object path.
    std::optional<std::pair<std::string, std::string>> item() {
        std::lock_guard lk(mutex_);
        if (items_.empty()) return std::nullopt;
        return items_.front();
    }
    const Bus& bus() const { return bus_; }

  private:
    static constexpr const char* kXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
      <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
      <signal name="StatusNotifierHostRegistered"/>
    </interface></node>)";

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* args, GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* what = nullptr;
            g_variant_get(args, "(&s)", &what);
            // An item names its object path, or its bus name with the usual path.
            std::string path = what[0] == '/' ? what : "/StatusNotifierItem";
            std::lock_guard lk(self->mutex_);
            self->items_.emplace_back(sender, path);
        }
        g_dbus_method_invocation_return_value(call, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer) {
        std::string n = name;
        if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (n == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    Bus bus_;
    GDBusNodeInfo* info_ = nullptr;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> items_;
};

// The labels and enabled flags of a dbusmenu's top level, and the ids of its items.
struct MenuItem {
    int id;
    std::string label;
    bool enabled;
};
std::vector<MenuItem> menu_items(const Bus& bus, const std::string& dest, const std::string& path) {
    std::vector<MenuItem> items;
    GVariant* layout =
        bus.call(dest, path, "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!layout) return items;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuItem item{0, "", true};
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &item.id, &props, nullptr);
        const gchar* label = nullptr;
        if (g_variant_lookup(props, "label", "&s", &label)) item.label = label;
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &enabled)) item.enabled = enabled;
        items.push_back(item);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return items;
}

TEST(TrayWithHost, RegistersWithItsTitleAndItsMenuDoesWhatAClickDoes) {
    ASSERT_TRUE(ui());
    Watcher watcher;
    auto tray = platform::gtk::make_tray(ui());
    TrayEvents events;
    ASSERT_TRUE(tray->add(red_icon("main-tray"), events.handler()));
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "the item never registered";
    auto [dest, path] = *watcher.item();
    const Bus& bus = watcher.bus();
    const char* sni = "org.kde.StatusNotifierItem";
    EXPECT_EQ(bus.property(dest, path, sni, "Title"), "Tallowick AI");
    EXPECT_EQ(bus.property(dest, path, sni, "Status"), "Active");
    EXPECT_EQ(bus.property(dest, path, sni, "XAyatanaLabel"), "");

    const std::string status = "\u25CF Mic recording \u00B7 02:05";
    ASSERT_TRUE(tray->set_tooltip("main-tray", status));
    EXPECT_TRUE(eventually([&] { return bus.property(dest, path, sni, "Title") == status; }));
    EXPECT_EQ(bus.property(dest, path, sni, "XAyatanaLabel"), status);

    std::string menu = bus.property(dest, path, sni, "Menu");
    std::vector<MenuItem> items;
    ASSERT_TRUE(eventually([&] {
        items = menu_items(bus, dest, menu);
        return !items.empty() && items.front().label == status;
    })) << "the menu's first item is not the status line";
    EXPECT_FALSE(items.front().enabled);
    auto toggle = std::find_if(items.begin(), items.end(),
                               [](const MenuItem& i) { return i.label == platform::gtk::kTrayToggleLabel; });
    ASSERT_NE(toggle, items.end());
    EXPECT_EQ(items.size(),
              3u);  // the status line, a separator and the toggle: nothing the program does not do

    GVariant* clicked =
        bus.call(dest, menu, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", toggle->id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    ASSERT_TRUE(clicked);
    g_variant_unref(clicked);
    ASSERT_TRUE(eventually([&] { return events.count() == 1; }));
    GVariant* middle = bus.call(dest, path, sni, "SecondaryActivate", g_variant_new("(ii)", 0, 0), nullptr);
    ASSERT_TRUE(middle);
    g_variant_unref(middle);
    ASSERT_TRUE(eventually([&] { return events.count() == 2; }));
    std::lock_guard lk(events.mutex);
    for (const auto& e : events.seen) {
        EXPECT_EQ(e.kind, platform::TrayEvent::Kind::Click);
        EXPECT_EQ(e.button, platform::MouseButton::Left);
        EXPECT_EQ(e.state, platform::ButtonState::Up);
    }
}

// The title of the item's ToolTip property (icon name, pixmaps, title, description).
std::string tooltip_title(const Bus& bus, const std::string& dest, const std::string& path) {
    GVariant* answer = bus.call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), "(v)");
    if (!answer) return "<none>";
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    std::string title = "<not a tooltip>";
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
        const gchar* text = nullptr;
        g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &text, nullptr);
        title = text;
    }
    g_variant_unref(value);
    g_variant_unref(answer);
    return title;
}

// The signals of one item as the test's own connection receives them, counted by name.
class ItemSignals {
  public:
    ItemSignals(const Bus& bus, const std::string& dest, const std::string& path) : bus_(bus) {
        auto subscribed = ui()->call<void>([&]() -> Result<void> {
            id_ = g_dbus_connection_signal_subscribe(
                bus_.connection, dest.c_str(), "org.kde.StatusNotifierItem", nullptr, path.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                    gpointer data) {
                    auto* self = static_cast<ItemSignals*>(data);
                    std::lock_guard lk(self->mutex_);
                    ++self->counts_[name];
                },
                this, nullptr);
            return {};
        });
        EXPECT_TRUE(subscribed);
    }
    ~ItemSignals() {
        (void)ui()->call<void>([this]() -> Result<void> {
            g_dbus_connection_signal_unsubscribe(bus_.connection, id_);
            return {};
        });
    }
    int count(const std::string& name) {
        std::lock_guard lk(mutex_);
        return counts_[name];
    }

  private:
    const Bus& bus_;
    guint id_ = 0;
    std::mutex mutex_;
    std::map<std::string, int> counts_;
};

TEST(TrayWithHost, TheStatusIsInTheToolTipAndOnlyAChangeIsSignalled) {
    ASSERT_TRUE(ui());
    Watcher watcher;
    auto tray = platform::gtk::make_tray(ui());
    ASSERT_TRUE(tray->add(red_icon("main-tray"), nullptr));
    ASSERT_TRUE(eventually([&] { return watcher.item().has_value(); })) << "the item never registered";
    auto [dest, path] = *watcher.item();
    const Bus& bus = watcher.bus();
    EXPECT_EQ(tooltip_title(bus, dest, path), "Tallowick AI");
    ItemSignals signals(bus, dest, path);
    // A call on the same connection after the subscription: the bus has its match rule from now on.
    EXPECT_EQ(bus.property(dest, path, "org.kde.StatusNotifierItem", "Status"), "Active");

    // The tray status thread sets the same text every second while nothing changes.
    const std::string first = "\u25CF Mic recording \u00B7 00:01";
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tray->set_tooltip("main-tray", first));
    EXPECT_TRUE(eventually([&] { return tooltip_title(bus, dest, path) == first; }));
    EXPECT_EQ(bus.property(dest, path, "org.kde.StatusNotifierItem", "Title"), first);
    const std::string second = "\u25CF Mic recording \u00B7 00:02";
    ASSERT_TRUE(tray->set_tooltip("main-tray", second));
    ASSERT_TRUE(eventually([&] { return signals.count("NewToolTip") == 2; }))
        << signals.count("NewToolTip") << " NewToolTip signals";
    EXPECT_EQ(tooltip_title(bus, dest, path), second);
    // One of each for each change, in order on the bus; the picture never changed.
    EXPECT_EQ(signals.count("NewTitle"), 2);
    EXPECT_EQ(signals.count("NewIcon"), 0);
    EXPECT_EQ(signals.count("XAyatanaNewLabel"), 2);
}

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kTestInterface = "org.tallowick.Test.Notifications";

nlohmann::json sent(const Bus& bus) {
    GVariant* answer = bus.call(kServer, kServerPath, kTestInterface, "Sent", nullptr, "(s)");
    if (!answer) return nullptr;
    const gchar* text = nullptr;
    g_variant_get(answer, "(&s)", &text);
    auto out = nlohmann::json::parse(text);
    g_variant_unref(answer);
    return out;
}

TEST(Notifications, ReachTheServerWithTheirButtonsAndTheButtonPressedComesBack) {
    ASSERT_TRUE(ui());
    Bus bus;
    auto centre = platform::gtk::make_notifications(ui(), "Tallowick AI", "tallowick");
    EXPECT_TRUE(centre->permission_granted());
    std::mutex mutex;
    std::vector<std::pair<platform::Notification, std::string>> chosen;
    centre->on_action([&](const platform::Notification& n, const std::string& action) {
        std::lock_guard lk(mutex);
        chosen.emplace_back(n, action);
    });
    platform::Notification check{"Still recording \u2014 no audio detected",
                                 "Stop the recording?",
                                 "recording-check",
                                 7,
                                 {{"stop-recording", "Stop & save"}, {"keep-recording", "Keep recording"}}};
    ASSERT_TRUE(centre->show({"Your notes are ready", "Weekly sync", std::nullopt, std::nullopt, {}}));
    ASSERT_TRUE(centre->show(check));

    auto got = sent(bus);
    ASSERT_EQ(got.size(), 2u) << got.dump();
    EXPECT_EQ(got[0]["summary"], "Your notes are ready");
    EXPECT_EQ(got[0]["body"], "Weekly sync");
    EXPECT_EQ(got[0]["actions"], nlohmann::json::array());
    EXPECT_EQ(got[1]["app_name"], "Tallowick AI");
    EXPECT_EQ(got[1]["summary"], check.title);
    EXPECT_EQ(got[1]["actions"],
              (nlohmann::json{"stop-recording", "Stop & save", "keep-recording", "Keep recording"}));
    EXPECT_EQ(got[1]["hints"]["desktop-entry"], "tallowick");

    unsigned id = got[1]["id"];
    GVariant* pressed = bus.call(kServer, kServerPath, kTestInterface, "InvokeAction",
                                 g_variant_new("(us)", id, "keep-recording"), nullptr);
    ASSERT_TRUE(pressed);
    g_variant_unref(pressed);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(mutex);
        return !chosen.empty();
    }));
    std::lock_guard lk(mutex);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].second, "keep-recording");
    EXPECT_EQ(chosen[0].first.title, check.title);
    EXPECT_EQ(chosen[0].first.action_type, "recording-check");
    EXPECT_EQ(chosen[0].first.id, 7);
}

TEST(NotificationsWithoutServer, AreNotPermittedAndShowSaysWhy) {
    ASSERT_TRUE(ui());
    auto centre = platform::gtk::make_notifications(ui(), "Tallowick AI", "tallowick");
    EXPECT_FALSE(centre->permission_granted());
    auto shown =
        centre->show({"Recording failed", "The microphone went away", std::nullopt, std::nullopt, {}});
    ASSERT_FALSE(shown);
    EXPECT_TRUE(
        shown.error().starts_with("no notification server runs on the session bus "
                                  "(org.freedesktop.Notifications): "))
        << shown.error();
}

}  // namespace
}  // namespace tw
