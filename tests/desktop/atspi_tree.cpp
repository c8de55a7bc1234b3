// What assistive technology sees of a program: the accessible objects of its windows on the session's
// accessibility bus, one JSON object a line: {"window", "depth", "role", "name", "description", "states",
// "box", "text"}.
//
//   tw_atspi_tree --pid PID [--frame TITLE] [--text] [--press NAME | --focus NAME] [--role ROLE]
//
// The program's own widgets come from its application on the bus (process PID); its web views' pages live in
// web processes of their own (children of PID), whose roots say which widget of the program holds them: each
// page is walked from its root and told by the title of the window that shows it ("window"). --frame keeps
// the windows of that title alone; --text adds each object's own text (its Text interface), for the texts a
// page shows. "box" is the object's extents on the screen [x, y, width, height]; "states" the names of the
// states the tests look at (focused, focusable, showing, visible, selected, checked, disabled). Exits 1 when
// nothing of that process is on the bus.
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Variant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr int kTimeoutMs = 5000;

struct Ref {
    std::string name;
    std::string path;
    bool operator<(const Ref& o) const { return std::tie(name, path) < std::tie(o.name, o.path); }
};

Variant call(GDBusConnection* bus, const Ref& at, const char* interface, const char* method, GVariant* args,
             const char* reply) {
    GError* error = nullptr;
    GVariant* v = g_dbus_connection_call_sync(bus, at.name.c_str(), at.path.c_str(), interface, method, args,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              kTimeoutMs, nullptr, &error);
    if (error) g_error_free(error);
    return Variant(v, g_variant_unref);
}

std::string property(GDBusConnection* bus, const Ref& at, const char* name) {
    auto v = call(bus, at, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, name),
                  "(v)");
    if (!v) return {};
    GVariant* inner = nullptr;
    g_variant_get(v.get(), "(v)", &inner);
    Variant held(inner, g_variant_unref);
    return g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner, nullptr) : "";
}

std::vector<Ref> children(GDBusConnection* bus, const Ref& at) {
    std::vector<Ref> out;
    auto v = call(bus, at, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!v) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(v.get(), "(a(so))", &iter);
    const char* name = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &name, &path))
        if (std::string(path) != "/org/a11y/atspi/null") out.push_back({name, path});
    g_variant_iter_free(iter);
    return out;
}

std::set<std::string> interfaces(GDBusConnection* bus, const Ref& at) {
    std::set<std::string> out;
    auto v = call(bus, at, kAccessible, "GetInterfaces", nullptr, "(as)");
    if (!v) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(v.get(), "(as)", &iter);
    const char* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) out.insert(name);
    g_variant_iter_free(iter);
    return out;
}

// AT-SPI's numbers of the states the tests read; "enabled" (8) cleared is said as "disabled".
constexpr int kEnabled = 8;
const std::pair<int, const char*> kStates[] = {
    {4, "checked"}, {11, "focusable"}, {12, "focused"}, {23, "selected"}, {25, "showing"}, {30, "visible"},
};

nlohmann::json states(GDBusConnection* bus, const Ref& at) {
    nlohmann::json out = nlohmann::json::array();
    auto v = call(bus, at, kAccessible, "GetState", nullptr, "(au)");
    if (!v) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(v.get(), "(au)", &iter);
    std::vector<guint32> words;
    guint32 word = 0;
    while (g_variant_iter_next(iter, "u", &word)) words.push_back(word);
    g_variant_iter_free(iter);
    auto has = [&](int bit) {
        return size_t(bit / 32) < words.size() && (words[bit / 32] >> (bit % 32)) & 1u;
    };
    if (!has(kEnabled)) out.push_back("disabled");
    for (auto [bit, name] : kStates)
        if (has(bit)) out.push_back(name);
    return out;
}

Ref parent(GDBusConnection* bus, const Ref& at) {
    auto v = call(bus, at, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", kAccessible, "Parent"), "(v)");
    if (!v) return {};
    GVariant* inner = nullptr;
    g_variant_get(v.get(), "(v)", &inner);
    Variant held(inner, g_variant_unref);
    if (!g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) return {};
    const char* name = nullptr;
    const char* path = nullptr;
    g_variant_get(inner, "(&s&o)", &name, &path);
    return {name, path};
}

std::string role_of(GDBusConnection* bus, const Ref& at) {
    for (const char* method : {"GetRoleName", "GetLocalizedRoleName"}) {
        auto role = call(bus, at, kAccessible, method, nullptr, "(s)");
        const char* name = "";
        if (role) g_variant_get(role.get(), "(&s)", &name);
        if (*name) return name;
    }
    auto number = call(bus, at, kAccessible, "GetRole", nullptr, "(u)");
    guint32 n = 0;
    if (number) g_variant_get(number.get(), "(u)", &n);
    return "role " + std::to_string(n);
}

// The title of the window an object is in: the name of the first frame above it.
std::string window_of(GDBusConnection* bus, Ref at) {
    for (int i = 0; i < 64 && !at.name.empty() && at.path != "/org/a11y/atspi/null";
         ++i, at = parent(bus, at))
        if (role_of(bus, at) == "frame") return property(bus, at, "Name");
    return {};
}

long process_of(GDBusConnection* bus, const std::string& name) {
    GError* error = nullptr;
    GVariant* v = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
    if (!v) {
        if (error) g_error_free(error);
        return -1;
    }
    guint32 pid = 0;
    g_variant_get(v, "(u)", &pid);
    g_variant_unref(v);
    return pid;
}

// The parent process of a process, from /proc (the field after the command, which is in parentheses).
long parent_process(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    long ppid = -1;
    return std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 ? ppid : -1;
}

std::vector<std::string> bus_names(GDBusConnection* bus) {
    std::vector<std::string> out;
    auto v = call(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus", "ListNames",
                  nullptr, "(as)");
    if (!v) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(v.get(), "(as)", &iter);
    const char* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name))
        if (name[0] == ':') out.push_back(name);
    g_variant_iter_free(iter);
    return out;
}

// The objects a connection has under `path`, by D-Bus introspection.
std::vector<std::string> nodes_under(GDBusConnection* bus, const std::string& name, const std::string& path) {
    std::vector<std::string> out;
    auto v = call(bus, {name, path}, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
    if (!v) return out;
    const char* xml = "";
    g_variant_get(v.get(), "(&s)", &xml);
    const std::string text = xml;
    const std::string open = "<node name=\"";
    for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        auto start = at + open.size();
        auto end = text.find('"', start);
        if (end != std::string::npos) out.push_back(path + "/" + text.substr(start, end - start));
    }
    return out;
}

// Where the web processes put the roots of their pages.
constexpr const char* kWebRoots = "/org/a11y/webkit/accessible";

// What --press and --focus look for, and whether it was found.
struct Target {
    std::string act, role, name;
    bool done = false;
};

struct Walker {
    GDBusConnection* bus;
    bool with_text;
    Target target;
    std::set<Ref> seen;

    void walk(const Ref& at, int depth, const std::string& window) {
        if (target.done || !seen.insert(at).second || depth > 200) return;
        nlohmann::json line;
        line["window"] = window;
        line["depth"] = depth;
        line["role"] = role_of(bus, at);
        line["name"] = property(bus, at, "Name");
        line["description"] = property(bus, at, "Description");
        line["states"] = states(bus, at);
        auto ifaces = interfaces(bus, at);
        if (ifaces.count("org.a11y.atspi.Component")) {
            auto box =
                call(bus, at, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))");
            if (box) {
                gint32 x = 0, y = 0, w = 0, h = 0;
                g_variant_get(box.get(), "((iiii))", &x, &y, &w, &h);
                line["box"] = {x, y, w, h};
            }
        }
        if (with_text && ifaces.count("org.a11y.atspi.Text")) {
            auto text = call(bus, at, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)");
            const char* t = "";
            if (text) g_variant_get(text.get(), "(&s)", &t);
            line["text"] = t;
        }
        if (!target.act.empty()) {
            const auto& shown = line["states"];
            bool visible = std::find(shown.begin(), shown.end(), "visible") != shown.end();
            if (visible && line["name"] == target.name &&
                (target.role.empty() || line["role"] == target.role)) {
                target.done = true;
                bool press = target.act == "press";
                auto done =
                    press ? call(bus, at, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0), "(b)")
                          : call(bus, at, "org.a11y.atspi.Component", "GrabFocus", nullptr, "(b)");
                gboolean ok = FALSE;
                if (done) g_variant_get(done.get(), "(b)", &ok);
                line["done"] = ok == TRUE;
                std::puts(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
                return;
            }
        } else {
            std::puts(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        }
        for (const auto& child : children(bus, at)) walk(child, depth + 1, window);
    }
};

GDBusConnection* accessibility_bus() {
    GError* error = nullptr;
    std::string address;
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) {
        address = env;
    } else {
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!session) return nullptr;
        GVariant* v = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
        if (!v) return nullptr;
        const char* a = nullptr;
        g_variant_get(v, "(&s)", &a);
        address = a;
        g_variant_unref(v);
    }
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
}

}  // namespace

int main(int argc, char** argv) {
    long pid = -1;
    std::string frame;
    bool with_text = false;
    Target target;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--pid" && i + 1 < argc)
            pid = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--frame" && i + 1 < argc)
            frame = argv[++i];
        else if (a == "--text")
            with_text = true;
        else if ((a == "--press" || a == "--focus") && i + 1 < argc)
            target = {a.substr(2), target.role, argv[++i]};
        else if (a == "--role" && i + 1 < argc)
            target.role = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: %s --pid PID [--frame TITLE] [--text] [--press NAME | --focus NAME] [--role ROLE]\n",
                argv[0]);
            return 2;
        }
    }
    GDBusConnection* bus = accessibility_bus();
    if (!bus) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    Walker walker{bus, with_text, target, {}};
    bool found = false;
    for (const auto& app : children(bus, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"})) {
        if (process_of(bus, app.name) != pid) continue;
        found = true;
        for (const auto& top : children(bus, app)) {
            std::string title = property(bus, top, "Name");
            if (frame.empty() || title == frame) walker.walk(top, 0, title);
        }
    }
    for (const auto& name : bus_names(bus)) {
        long owner = process_of(bus, name);
        if (owner <= 0 || parent_process(owner) != pid) continue;
        for (const auto& path : nodes_under(bus, name, kWebRoots)) {
            Ref root{name, path};
            std::string title = window_of(bus, parent(bus, root));
            if (!frame.empty() && title != frame) continue;
            found = true;
            walker.walk(root, 0, title);
        }
    }
    g_object_unref(bus);
    if (!found) {
        std::fprintf(stderr, "nothing of process %ld on the accessibility bus\n", pid);
        return 1;
    }
    if (!target.act.empty() && !walker.target.done) {
        std::fprintf(stderr, "nothing named \"%s\" is visible\n", target.name.c_str());
        return 1;
    }
    return 0;
}
