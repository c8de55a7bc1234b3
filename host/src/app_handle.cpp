// The handle the application and its plug-ins hold: the windows (their creation and place on the displays), events,
// invocations, listeners, resources, plug-ins and managed state.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core.hpp"

namespace tw::host {

const Context& AppHandle::context() const { return core_->context; }
const platform::Services& AppHandle::platform() const { return core_->platform; }
Runtime& AppHandle::runtime() const { return *core_->runtime; }
EventLoop& AppHandle::loop() const { return core_->loop; }

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    for (auto& rec : core_->window_list())
        if (rec->options.label == label) return core_->window_of(rec);
    return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
    std::vector<Window> out;
    for (auto& rec : core_->window_list()) out.push_back(core_->window_of(rec));
    return out;
}

namespace {

// The display a window placed at the logical point goes to: the one whose logical rectangle holds the point;
// where displays of different scales overlap in logical coordinates, the one whose origin is nearest. None
// when no display holds it.
std::optional<platform::MonitorInfo> display_at(const std::vector<platform::MonitorInfo>& displays, double x,
                                                double y) {
    std::optional<platform::MonitorInfo> found;
    double nearest = 0;
    for (const auto& m : displays) {
        const platform::LogicalRect r = platform::logical_rect(m);
        if (x < r.x || y < r.y || x >= double(r.x) + r.width || y >= double(r.y) + r.height) continue;
        const double distance = std::hypot(x - r.x, y - r.y);
        if (!found || distance < nearest) {
            found = m;
            nearest = distance;
        }
    }
    return found;
}

// One side of a window on the display, in pixels: from the display's physical origin at its scale, so that a
// window at the display's logical origin starts on its first pixel, and one whose far edge is the display's
// logical edge ends on its last.
struct Span {
    int32_t start;
    uint32_t length;
};
Span physical_span(double start, double length, int32_t origin, uint32_t size, int32_t logical_origin,
                   uint32_t logical_size, double scale) {
    const auto at = static_cast<int32_t>(std::lround(origin + (start - logical_origin) * scale));
    const auto clamp = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 4294967295.0)));
    };
    if (start + length == double(logical_origin) + logical_size)
        return {at, clamp(double(origin) + size - at)};
    return {at, clamp(length * scale)};
}

}  // namespace

Result<Window> AppHandle::create_window(WindowOptions options) const {
    auto rec = std::make_shared<WindowRecord>();
    platform::MonitorInfo mon{"", 0, 0, 1920, 1080, 1.0, true};
    std::vector<platform::MonitorInfo> displays;
    if (core_->platform.monitors)
        if (auto listed = core_->platform.monitors->enumerate(); listed && !listed->empty()) {
            displays = std::move(*listed);
            mon = displays.front();
            for (const auto& m : displays)
                if (m.primary) {
                    mon = m;
                    break;
                }
        }
    // A window given a place takes the scale of the display there; any other one the primary display's.
    const bool placed = !options.center && options.x && options.y;
    if (placed)
        if (auto there = display_at(displays, *options.x, *options.y)) mon = *there;
    const double scale = mon.scale_factor;
    double w = std::max(options.width, options.min_width.value_or(0));
    double h = std::max(options.height, options.min_height.value_or(0));
    if (options.max_width) w = std::min(w, *options.max_width);
    if (options.max_height) h = std::min(h, *options.max_height);
    WindowState& s = rec->state;
    s.scale_factor = scale;
    s.width = static_cast<uint32_t>(std::lround(w * scale));
    s.height = static_cast<uint32_t>(std::lround(h * scale));
    if (options.center) {
        s.x = mon.x + (static_cast<int32_t>(mon.width) - static_cast<int32_t>(s.width)) / 2;
        s.y = mon.y + (static_cast<int32_t>(mon.height) - static_cast<int32_t>(s.height)) / 2;
    } else if (placed) {
        const platform::LogicalRect logical = platform::logical_rect(mon);
        const Span across = physical_span(*options.x, w, mon.x, mon.width, logical.x, logical.width, scale);
        const Span down = physical_span(*options.y, h, mon.y, mon.height, logical.y, logical.height, scale);
        s.x = across.start;
        s.width = across.length;
        s.y = down.start;
        s.height = down.length;
    } else {
        s.x = mon.x;
        s.y = mon.y;
    }
    s.visible = options.visible;
    s.focused = options.visible && options.focused && options.focusable;
    s.minimized = false;
    s.always_on_top = options.always_on_top;
    rec->options = std::move(options);
    {
        std::lock_guard lk(core_->windows_mutex);
        for (auto& other : core_->windows)
            if (other->options.label == rec->options.label)
                return err("a window with label `" + rec->options.label + "` already exists");
        core_->windows.push_back(rec);
    }
    Window window = core_->window_of(rec);
    if (s.focused) core_->focus_only(rec);
    core_->webview->window_created(window);
    return window;
}

Result<void> AppHandle::emit(std::string_view event, std::string payload_json) const {
    for (auto& rec : core_->window_list()) (void)core_->window_of(rec).emit(event, payload_json);
    return {};
}

Result<void> AppHandle::emit_to(std::string_view label, std::string_view event, std::string payload_json) const {
    if (auto w = get_window(label)) return w->emit(event, std::move(payload_json));
    return {};
}

Result<void> AppHandle::run_on_main_thread(std::function<void()> fn) const {
    if (core_->loop.is_loop_thread()) {
        fn();
        return {};
    }
    return core_->loop.post(std::move(fn));
}

void AppHandle::request_exit(int code) const {
    (void)core_->loop.post([core = core_, code] { core->exit_requested(code); });
}

void AppHandle::invoke(const Window& window, std::string cmd, Body body, Responder responder,
                       bool local_origin) const {
    Responder fallback = responder;
    auto work = [core = core_, window, cmd = std::move(cmd), body = std::move(body), responder = std::move(responder),
                 local_origin]() mutable {
        Invocation inv{std::move(cmd), std::move(body), window, core, std::move(responder), local_origin};
        core->dispatch(inv);
    };
    if (core_->loop.is_loop_thread()) {
        work();
    } else if (auto posted = core_->loop.post(std::move(work)); !posted) {
        fallback.reject_text(posted.error());
    }
}

std::vector<std::pair<uint32_t, uint32_t>> AppHandle::listeners(std::string_view label, std::string_view event) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    std::lock_guard lk(core_->listeners_mutex);
    for (const auto& l : core_->listeners)
        if (l.window == label && l.event == event) out.emplace_back(l.id, l.handler);
    return out;
}

void AppHandle::remove_listeners(std::string_view label) const {
    std::lock_guard lk(core_->listeners_mutex);
    std::erase_if(core_->listeners, [&](const Listener& l) { return l.window == label; });
}

Result<std::filesystem::path> AppHandle::resource_dir() const {
    if (const char* dir = std::getenv("TALLOWICK_RESOURCE_DIR"); dir && *dir) return std::filesystem::path(dir);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return err("unknown path");
    return exe.parent_path();
}

Result<std::filesystem::path> AppHandle::resolve_resource(const std::filesystem::path& relative) const {
    if (relative.is_absolute() || relative.empty()) return err("the resource path must be relative: " + relative.string());
    for (const auto& part : relative)
        if (part == "..") return err("the resource path may not leave the resource folder: " + relative.string());
    auto dir = resource_dir();
    if (!dir) return dir;
    return *dir / relative;
}

Plugin* AppHandle::plugin(std::string_view name) const {
    for (auto& p : core_->plugins)
        if (p->name() == name) return p.get();
    return nullptr;
}

std::shared_ptr<void> AppHandle::find_state(std::type_index type) const {
    std::lock_guard lk(core_->state_mutex);
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second;
}

bool AppHandle::add_state(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lk(core_->state_mutex);
    return core_->states.emplace(type, std::move(value)).second;
}

}  // namespace tw::host
