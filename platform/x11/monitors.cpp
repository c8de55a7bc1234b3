#include "x11/monitors.hpp"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/text.hpp"

namespace tw::platform::x11 {

namespace {

// GDK_SCALE when it is a positive integer; none otherwise.
std::optional<double> gdk_scale() {
    const char* value = std::getenv("GDK_SCALE");
    if (!value || !*value) return std::nullopt;
    int scale = 0;
    const char* end = value + std::strlen(value);
    auto [ptr, ec] = std::from_chars(value, end, scale);
    if (ec != std::errc() || ptr != end || scale < 1) return std::nullopt;
    return scale;
}

// Xft.dpi of the resources on the root window (read afresh: the settings daemon may change it) / 96.
std::optional<double> xft_scale(Connection& c) {
    auto resources = property_bytes(c.display(), c.root(), XA_RESOURCE_MANAGER, XA_STRING);
    if (!resources) return std::nullopt;
    static std::once_flag initialised;
    std::call_once(initialised, [] { XrmInitialize(); });
    XrmDatabase db = XrmGetStringDatabase(resources->c_str());
    if (!db) return std::nullopt;
    std::optional<double> scale;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        double dpi = std::strtod(value.addr, nullptr);
        if (dpi > 0) scale = dpi / 96.0;
    }
    XrmDestroyDatabase(db);
    return scale;
}

bool has_randr_monitors(Display* display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) return false;
    if (!XRRQueryVersion(display, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

Result<std::vector<MonitorInfo>> list(Connection& c) {
    Display* d = c.display();
    ErrorTrap trap(c);
    std::vector<MonitorInfo> out;
    if (has_randr_monitors(d)) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, c.root(), True, &count);
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            MonitorInfo info;
            if (char* name = m.name ? XGetAtomName(d, m.name) : nullptr) {
                info.device_name = name;
                XFree(name);
            }
            info.x = m.x;
            info.y = m.y;
            info.width = static_cast<uint32_t>(m.width);
            info.height = static_cast<uint32_t>(m.height);
            info.primary = m.primary != 0;
            out.push_back(std::move(info));
        }
        if (monitors) XRRFreeMonitors(monitors);
    } else {
        const int screen = DefaultScreen(d);
        out.push_back(MonitorInfo{"", 0, 0, static_cast<uint32_t>(DisplayWidth(d, screen)),
                                  static_cast<uint32_t>(DisplayHeight(d, screen)), 1.0, true});
    }
    const double scale = gdk_scale().value_or(xft_scale(c).value_or(1.0));
    if (int code = trap.finish(); code != 0) {
        char text[128] = "";
        XGetErrorText(d, code, text, sizeof text);
        return err(std::string("the X server refused the monitor list: ") + text);
    }
    bool any_primary = false;
    for (auto& m : out) {
        m.scale_factor = scale;
        any_primary = any_primary || m.primary;
    }
    if (!any_primary && !out.empty()) out.front().primary = true;
    return out;
}

constexpr const char* kDisplayGone =
    "The display is no longer connected: the X server's list of monitors changed; pick the display again";

std::optional<MonitorInfo> at_handle(const std::vector<MonitorInfo>& monitors, MonitorHandle handle) {
    if (handle < 1 || static_cast<size_t>(handle) > monitors.size()) return std::nullopt;
    return monitors[static_cast<size_t>(handle - 1)];
}

}  // namespace

X11Monitors::X11Monitors(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

Result<std::vector<MonitorInfo>> X11Monitors::enumerate() {
    std::lock_guard lk(connection_->mutex());
    return list(*connection_);
}

std::optional<MonitorHandle> X11Monitors::monitor_at(int32_t x, int32_t y) {
    auto monitors = enumerate();
    if (!monitors) return std::nullopt;
    for (size_t i = 0; i < monitors->size(); ++i) {
        const auto& m = (*monitors)[i];
        const int64_t px = x, py = y;
        if (px >= m.x && py >= m.y && px < int64_t{m.x} + m.width && py < int64_t{m.y} + m.height)
            return static_cast<MonitorHandle>(i + 1);
    }
    return std::nullopt;
}

Result<std::vector<MonitorHandle>> X11Monitors::handles() {
    auto monitors = enumerate();
    if (!monitors) return std::move(monitors).take_error();
    std::vector<MonitorHandle> out;
    for (size_t i = 0; i < monitors->size(); ++i) out.push_back(static_cast<MonitorHandle>(i + 1));
    return out;
}

Result<MonitorInfo> X11Monitors::display(MonitorHandle handle) {
    auto monitors = enumerate();
    if (!monitors) return std::move(monitors).take_error();
    auto m = at_handle(*monitors, handle);
    if (!m) return err(kDisplayGone);
    return *m;
}

Result<MonitorSize> X11Monitors::resolution(MonitorHandle handle) {
    auto m = display(handle);
    if (!m) return std::move(m).take_error();
    return MonitorSize{m->width, m->height};
}

}  // namespace tw::platform::x11
