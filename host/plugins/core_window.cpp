// The "window" and "webview" command groups: what pages ask of windows, their web views and the displays.
// Positions and sizes are answered in physical pixels; a missing "label" means the calling window.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "host/plugins/core.hpp"
#include "host/args.hpp"

namespace tw::host {

namespace {

using commands::Entry;
using commands::ok_null;
using platform::MonitorInfo;

struct PhysicalPosition {
    int32_t x = 0;
    int32_t y = 0;
    static constexpr auto json_fields() {
        return std::tuple{json::field("x", &PhysicalPosition::x), json::field("y", &PhysicalPosition::y)};
    }
};

struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    static constexpr auto json_fields() {
        return std::tuple{json::field("width", &PhysicalSize::width),
                          json::field("height", &PhysicalSize::height)};
    }
};

struct Monitor {
    std::optional<std::string> name;  // none when the system gives the display no name
    PhysicalSize size;
    PhysicalPosition position;
    double scale_factor = 1.0;
    static constexpr auto json_fields() {
        return std::tuple{json::field("name", &Monitor::name), json::field("size", &Monitor::size),
                          json::field("position", &Monitor::position),
                          json::field("scaleFactor", &Monitor::scale_factor)};
    }
};

Monitor monitor_record(const MonitorInfo& m) {
    Monitor out;
    if (!m.device_name.empty()) out.name = m.device_name;
    out.size = {m.width, m.height};
    out.position = {m.x, m.y};
    out.scale_factor = m.scale_factor;
    return out;
}

std::string monitor_json(const std::optional<MonitorInfo>& m) {
    if (!m) return "null";
    return json::encode(monitor_record(*m));
}

template <class T>
Result<std::string> ok_json(const T& value) {
    return json::encode(value);
}

// The window of the label, else the calling window.
Result<Window> find_window(const Invocation& inv, const std::optional<std::string>& label) {
    if (auto w = inv.handle().get_window(label ? *label : inv.window.label())) return *w;
    return err("window not found");
}

// The window named by the "label" argument, else the calling window.
Result<Window> target(const Invocation& inv, std::string_view command) {
    return find_window(inv, arg<std::optional<std::string>>(inv, command, "label"));
}

Result<std::vector<MonitorInfo>> displays(const Invocation& inv) {
    const auto& monitors = inv.handle().platform().monitors;
    if (!monitors) return std::vector<MonitorInfo>{};
    return monitors->enumerate();
}

std::optional<MonitorInfo> primary_of(const std::vector<MonitorInfo>& list) {
    for (const auto& m : list)
        if (m.primary) return m;
    if (list.empty()) return std::nullopt;
    return list.front();
}

// The display that holds the largest part of the window (a window without area counts as one pixel); none
// when the window lies on no display.
std::optional<MonitorInfo> monitor_of(const std::vector<MonitorInfo>& list, const WindowState& s) {
    int64_t left = s.x, top = s.y;
    int64_t right = left + std::max<int64_t>(s.width, 1), bottom = top + std::max<int64_t>(s.height, 1);
    std::optional<MonitorInfo> best;
    int64_t best_area = 0;
    for (const auto& m : list) {
        int64_t w = std::min<int64_t>(right, int64_t{m.x} + m.width) - std::max<int64_t>(left, m.x);
        int64_t h = std::min<int64_t>(bottom, int64_t{m.y} + m.height) - std::max<int64_t>(top, m.y);
        if (w > 0 && h > 0 && w * h > best_area) {
            best_area = w * h;
            best = m;
        }
    }
    return best;
}

// The display a window is placed on: its own, else the primary one.
Result<MonitorInfo> placement_monitor(const Invocation& inv, const WindowState& s) {
    auto list = displays(inv);
    if (!list) return std::move(list).take_error();
    if (auto m = monitor_of(*list, s)) return *m;
    if (auto m = primary_of(*list)) return *m;
    return err("No displays available");
}

// A size or position as pages send it: {"type": "Logical" | "Physical", ...} with two numbers.
struct Dimensions {
    bool physical = false;
    double first = 0;
    double second = 0;
};

Dimensions dimensions_arg(const Invocation& inv, std::string_view command, const char* first,
                          const char* second) {
    auto value = arg<Json>(inv, command, "value");
    try {
        if (!value.is_object())
            json::invalid_type(
                value, std::string("a Logical or Physical value with `") + first + "` and `" + second + "`");
        auto member = [&](const char* key) -> const Json& {
            auto it = value.find(key);
            if (it == value.end()) throw json::DecodeError{std::string("missing field `") + key + "`"};
            return *it;
        };
        auto type = json::decode<std::string>(member("type"));
        Dimensions out;
        if (type == "Physical")
            out.physical = true;
        else if (type != "Logical")
            throw json::DecodeError{"unknown variant `" + type + "`, expected `Logical` or `Physical`"};
        out.first = json::decode<double>(member(first));
        out.second = json::decode<double>(member(second));
        return out;
    } catch (const json::DecodeError& e) {
        throw ArgError{"invalid args `value` for command `" + std::string(command) + "`: " + e.reason};
    }
}

// ---- window: queries ----

Result<std::string> get_all_windows(Invocation& inv, std::string_view) {
    std::vector<std::string> labels;
    for (const auto& w : inv.handle().windows()) labels.push_back(w.label());
    return ok_json(labels);
}

template <class F>
Result<std::string> answer_window(Invocation& inv, std::string_view command, F&& fn) {
    auto w = target(inv, command);
    if (!w) return std::move(w).take_error();
    return ok_json(fn(*w));
}

Result<std::string> position_of(Invocation& inv, std::string_view command) {
    return answer_window(inv, command, [](const Window& w) {
        auto s = w.state();
        return PhysicalPosition{s.x, s.y};
    });
}

Result<std::string> size_of(Invocation& inv, std::string_view command) {
    return answer_window(inv, command, [](const Window& w) {
        auto s = w.state();
        return PhysicalSize{s.width, s.height};
    });
}

// A query answered from the window's state or from the options it was created with.
template <auto Member>
Result<std::string> state_query(Invocation& inv, std::string_view command) {
    return answer_window(inv, command, [](const Window& w) { return w.state().*Member; });
}

template <auto Member>
Result<std::string> option_query(Invocation& inv, std::string_view command) {
    return answer_window(inv, command, [](const Window& w) { return w.options().*Member; });
}

// Windows cannot be disabled.
Result<std::string> is_enabled(Invocation& inv, std::string_view command) {
    return answer_window(inv, command, [](const Window&) { return true; });
}

Result<std::string> theme(Invocation& inv, std::string_view command) {
    // No window sets a theme of its own and the desktop reports none, so windows show the light one.
    return answer_window(inv, command, [](const Window&) { return std::string("light"); });
}

Result<std::string> current_monitor(Invocation& inv, std::string_view command) {
    auto w = target(inv, command);
    if (!w) return std::move(w).take_error();
    auto list = displays(inv);
    if (!list) return std::move(list).take_error();
    return monitor_json(monitor_of(*list, w->state()));
}

Result<std::string> primary_monitor(Invocation& inv, std::string_view) {
    auto list = displays(inv);
    if (!list) return std::move(list).take_error();
    return monitor_json(primary_of(*list));
}

Result<std::string> available_monitors(Invocation& inv, std::string_view) {
    auto list = displays(inv);
    if (!list) return std::move(list).take_error();
    std::vector<Monitor> out;
    for (const auto& m : *list) out.push_back(monitor_record(m));
    return ok_json(out);
}

Result<std::string> monitor_from_point(Invocation& inv, std::string_view command) {
    auto x = arg<double>(inv, command, "x");
    auto y = arg<double>(inv, command, "y");
    auto list = displays(inv);
    if (!list) return std::move(list).take_error();
    for (const auto& m : *list)
        if (x >= m.x && x < double(m.x) + m.width && y >= m.y && y < double(m.y) + m.height)
            return monitor_json(m);
    return ok_null();
}

Result<std::string> cursor_position(Invocation&, std::string_view) {
    return err("the cursor position is not available on this desktop");
}

// ---- window: changes ----

template <class F>
Result<std::string> change_window(Invocation& inv, std::string_view command, F&& fn) {
    auto w = target(inv, command);
    if (!w) return std::move(w).take_error();
    if (auto r = fn(*w); !r) return std::move(r).take_error();
    return ok_null();
}

Result<std::string> show(Invocation& inv, std::string_view command) {
    return change_window(inv, command, [](Window& w) { return w.show(); });
}

Result<std::string> hide(Invocation& inv, std::string_view command) {
    return change_window(inv, command, [](Window& w) { return w.hide(); });
}

Result<std::string> set_focus(Invocation& inv, std::string_view command) {
    return change_window(inv, command, [](Window& w) { return w.set_focus(); });
}

// As the close button: the window's close handlers may keep it.
Result<std::string> close(Invocation& inv, std::string_view command) {
    return change_window(inv, command, [](Window& w) { return w.request_close(); });
}

Result<std::string> center(Invocation& inv, std::string_view command) {
    return change_window(inv, command, [&](Window& w) -> Result<void> {
        auto s = w.state();
        auto m = placement_monitor(inv, s);
        if (!m) return std::move(m).take_error();
        int32_t x = m->x + (static_cast<int32_t>(m->width) - static_cast<int32_t>(s.width)) / 2;
        int32_t y = m->y + (static_cast<int32_t>(m->height) - static_cast<int32_t>(s.height)) / 2;
        return w.set_position(x / s.scale_factor, y / s.scale_factor);
    });
}

// What a double click on the title bar does: maximizes the window to its display or restores it; no effect on
// a window that cannot be resized or maximized.
Result<std::string> internal_toggle_maximize(Invocation& inv, std::string_view command) {
    return change_window(inv, command, [&](Window& w) -> Result<void> {
        if (!w.options().resizable || !w.options().maximizable) return {};
        auto s = w.state();
        if (s.maximized) return w.unmaximize();
        auto m = placement_monitor(inv, s);
        if (!m) return std::move(m).take_error();
        return w.maximize(m->x, m->y, m->width, m->height);
    });
}

Result<std::string> set_position(Invocation& inv, std::string_view command) {
    auto label = arg<std::optional<std::string>>(inv, command, "label");
    auto d = dimensions_arg(inv, command, "x", "y");
    auto w = find_window(inv, label);
    if (!w) return std::move(w).take_error();
    double scale = d.physical ? w->state().scale_factor : 1.0;
    if (auto r = w->set_position(d.first / scale, d.second / scale); !r) return std::move(r).take_error();
    return ok_null();
}

Result<std::string> set_size(Invocation& inv, std::string_view command) {
    auto label = arg<std::optional<std::string>>(inv, command, "label");
    auto d = dimensions_arg(inv, command, "width", "height");
    auto w = find_window(inv, label);
    if (!w) return std::move(w).take_error();
    double scale = d.physical ? w->state().scale_factor : 1.0;
    if (auto r = w->set_size(d.first / scale, d.second / scale); !r) return std::move(r).take_error();
    return ok_null();
}

constexpr std::array<Entry, 33> kWindowCommands{{
    {"available_monitors", &available_monitors},
    {"center", &center},
    {"close", &close},
    {"current_monitor", &current_monitor},
    {"cursor_position", &cursor_position},
    {"get_all_windows", &get_all_windows},
    {"hide", &hide},
    {"inner_position", &position_of},
    {"inner_size", &size_of},
    {"internal_toggle_maximize", &internal_toggle_maximize},
    {"is_always_on_top", &state_query<&WindowState::always_on_top>},
    {"is_closable", &option_query<&WindowOptions::closable>},
    {"is_decorated", &option_query<&WindowOptions::decorations>},
    {"is_enabled", &is_enabled},
    {"is_focused", &state_query<&WindowState::focused>},
    {"is_fullscreen", &option_query<&WindowOptions::fullscreen>},
    {"is_maximizable", &option_query<&WindowOptions::maximizable>},
    {"is_maximized", &state_query<&WindowState::maximized>},
    {"is_minimizable", &option_query<&WindowOptions::minimizable>},
    {"is_minimized", &state_query<&WindowState::minimized>},
    {"is_resizable", &option_query<&WindowOptions::resizable>},
    {"is_visible", &state_query<&WindowState::visible>},
    {"monitor_from_point", &monitor_from_point},
    {"outer_position", &position_of},
    {"outer_size", &size_of},
    {"primary_monitor", &primary_monitor},
    {"scale_factor", &state_query<&WindowState::scale_factor>},
    {"set_focus", &set_focus},
    {"set_position", &set_position},
    {"set_size", &set_size},
    {"show", &show},
    {"theme", &theme},
    {"title", &option_query<&WindowOptions::title>},
}};

// ---- webview: every window shows one web view with the window's label, filling the window ----

Result<std::string> get_all_webviews(Invocation& inv, std::string_view command) {
    return get_all_windows(inv, command);
}

Result<std::string> internal_toggle_devtools(Invocation&, std::string_view) {
    return ok_null();
}

constexpr std::array<Entry, 4> kWebviewCommands{{
    {"get_all_webviews", &get_all_webviews},
    {"internal_toggle_devtools", &internal_toggle_devtools},
    {"webview_position", &position_of},
    {"webview_size", &size_of},
}};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
    return std::make_unique<commands::TablePlugin>("window", kWindowCommands);
}

std::unique_ptr<Plugin> make_webview_plugin() {
    return std::make_unique<commands::TablePlugin>("webview", kWebviewCommands);
}

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
    std::vector<std::unique_ptr<Plugin>> out;
    out.push_back(make_window_plugin());
    out.push_back(make_webview_plugin());
    out.push_back(make_app_plugin());
    out.push_back(make_path_plugin());
    return out;
}

}  // namespace tw::host
