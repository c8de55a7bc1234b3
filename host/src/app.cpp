#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/thread_check.hpp"
#include "core.hpp"

namespace tw::host {

void panic(std::string_view message) {
    log_line("panicked:", message);
    std::_Exit(101);
}

// ---- Responder ----

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool Responder::answer(bool ok, std::string json) {
    if (state_->answered.exchange(true)) return false;
    if (state_->sink) state_->sink(ok, std::move(json));
    return true;
}
bool Responder::resolve(std::string json) { return answer(true, std::move(json)); }
bool Responder::reject(std::string json) { return answer(false, std::move(json)); }
bool Responder::reject_text(std::string_view text) { return answer(false, json::encode(text)); }
bool Responder::answered() const { return state_->answered.load(); }

AppHandle Invocation::handle() const { return AppHandle(app); }

// ---- Window ----

Window::Window(std::shared_ptr<WindowRecord> rec, std::weak_ptr<AppCore> app) : rec_(std::move(rec)), app_(std::move(app)) {}

const std::string& Window::label() const { return rec_->options.label; }
const WindowOptions& Window::options() const { return rec_->options; }
WindowState Window::state() const {
    std::lock_guard lk(rec_->mutex);
    return rec_->state;
}

namespace {

constexpr const char* kNoWindow = "window not found";

// Applies a change to a live window's state, then tells the web view.
template <class F>
Result<void> change(const std::shared_ptr<WindowRecord>& rec, const std::weak_ptr<AppCore>& app, F&& fn) {
    {
        std::lock_guard lk(rec->mutex);
        if (rec->destroyed) return err(kNoWindow);
        fn(rec->state);
    }
    if (auto core = app.lock()) core->changed(rec);
    return {};
}

template <class F>
auto query(const std::shared_ptr<WindowRecord>& rec, F&& fn) -> Result<decltype(fn(rec->state))> {
    std::lock_guard lk(rec->mutex);
    if (rec->destroyed) return err(kNoWindow);
    return fn(rec->state);
}

}  // namespace

Result<void> Window::show() {
    return change(rec_, app_, [](WindowState& s) { s.visible = true; });
}
Result<void> Window::hide() {
    return change(rec_, app_, [](WindowState& s) {
        s.visible = false;
        s.focused = false;
        s.dragging = false;
    });
}
Result<void> Window::set_focus() {
    auto r = change(rec_, app_, [](WindowState& s) {
        s.focused = true;
        s.minimized = false;
    });
    if (r)
        if (auto core = app_.lock()) core->focus_only(rec_);
    return r;
}
Result<void> Window::minimize() {
    return change(rec_, app_, [](WindowState& s) {
        s.minimized = true;
        s.focused = false;
    });
}
Result<void> Window::unminimize() {
    return change(rec_, app_, [](WindowState& s) { s.minimized = false; });
}
Result<void> Window::set_always_on_top(bool on) {
    return change(rec_, app_, [on](WindowState& s) { s.always_on_top = on; });
}
Result<void> Window::set_position(double x, double y) {
    return change(rec_, app_, [x, y](WindowState& s) {
        s.x = static_cast<int32_t>(std::lround(x * s.scale_factor));
        s.y = static_cast<int32_t>(std::lround(y * s.scale_factor));
    });
}
Result<void> Window::set_size(double width, double height) {
    const WindowOptions& o = rec_->options;
    double w = std::max(width, o.min_width.value_or(0.0));
    double h = std::max(height, o.min_height.value_or(0.0));
    if (o.max_width) w = std::min(w, *o.max_width);
    if (o.max_height) h = std::min(h, *o.max_height);
    return change(rec_, app_, [w, h](WindowState& s) {
        auto physical = [&](double v) {
            return static_cast<uint32_t>(std::lround(std::clamp(v * s.scale_factor, 0.0, 4294967295.0)));
        };
        s.width = physical(w);
        s.height = physical(h);
    });
}
Result<void> Window::maximize(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    return change(rec_, app_, [rec = rec_.get(), x, y, width, height](WindowState& s) {
        if (!s.maximized) rec->restored = {s.x, s.y, s.width, s.height};
        s.maximized = true;
        s.x = x;
        s.y = y;
        s.width = width;
        s.height = height;
    });
}
Result<void> Window::unmaximize() {
    return change(rec_, app_, [rec = rec_.get()](WindowState& s) {
        if (!s.maximized) return;
        s.maximized = false;
        s.x = rec->restored.x;
        s.y = rec->restored.y;
        s.width = rec->restored.width;
        s.height = rec->restored.height;
    });
}
Result<void> Window::start_dragging() {
    auto core = app_.lock();
    if (!core) return err("event loop has ended");
    auto drag = [rec = rec_, app = app_] { (void)change(rec, app, [](WindowState& s) { s.dragging = true; }); };
    if (core->loop.is_loop_thread()) {
        drag();
        return {};
    }
    return core->loop.post(drag);
}
Result<void> Window::follow_system(const std::function<void(WindowState&)>& fn) {
    bool focused = false;
    auto r = change(rec_, app_, [&](WindowState& s) {
        fn(s);
        focused = s.focused;
    });
    if (r && focused)
        if (auto core = app_.lock()) core->focus_only(rec_);
    return r;
}
Result<bool> Window::is_visible() const {
    return query(rec_, [](const WindowState& s) { return s.visible; });
}
Result<bool> Window::is_focused() const {
    return query(rec_, [](const WindowState& s) { return s.focused; });
}
Result<bool> Window::is_minimized() const {
    return query(rec_, [](const WindowState& s) { return s.minimized; });
}
Result<double> Window::scale_factor() const {
    return query(rec_, [](const WindowState& s) { return s.scale_factor; });
}

void Window::on_window_event(std::function<void(const WindowEvent&)> handler) {
    std::lock_guard lk(rec_->mutex);
    rec_->handlers.push_back(std::move(handler));
}

namespace {
void fire(const std::shared_ptr<WindowRecord>& rec, const WindowEvent& ev) {
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    {
        std::lock_guard lk(rec->mutex);
        handlers = rec->handlers;
    }
    for (auto& h : handlers) h(ev);
}
}  // namespace

Result<void> Window::request_close() {
    {
        std::lock_guard lk(rec_->mutex);
        if (rec_->destroyed) return err(kNoWindow);
    }
    WindowEvent ev(WindowEventKind::CloseRequested);
    fire(rec_, ev);
    if (ev.close_prevented()) return {};
    return close();
}

Result<void> Window::close() {
    {
        std::lock_guard lk(rec_->mutex);
        if (rec_->destroyed) return err(kNoWindow);
        rec_->destroyed = true;
        rec_->state.visible = false;
        rec_->state.focused = false;
    }
    fire(rec_, WindowEvent(WindowEventKind::Destroyed));
    if (auto core = app_.lock()) core->destroyed(rec_);
    return {};
}

Result<void> Window::emit(std::string_view event, std::string payload_json) {
    auto core = app_.lock();
    if (!core) return err("event loop has ended");
    {
        std::lock_guard lk(rec_->mutex);
        if (rec_->destroyed) return err(kNoWindow);
    }
    core->webview->deliver_event(*this, event, payload_json);
    return {};
}

Result<void> Window::send_to_callback(uint32_t callback, std::string payload_json) {
    auto core = app_.lock();
    if (!core) return err("event loop has ended");
    {
        std::lock_guard lk(rec_->mutex);
        if (rec_->destroyed) return err(kNoWindow);
    }
    core->webview->deliver_callback(*this, callback, payload_json);
    return {};
}

// ---- AppCore ----

std::vector<std::shared_ptr<WindowRecord>> AppCore::window_list() {
    std::lock_guard lk(windows_mutex);
    return windows;
}

void AppCore::changed(const std::shared_ptr<WindowRecord>& rec) { webview->window_changed(window_of(rec)); }

void AppCore::focus_only(const std::shared_ptr<WindowRecord>& rec) {
    for (auto& other : window_list()) {
        if (other == rec) continue;
        bool was;
        {
            std::lock_guard lk(other->mutex);
            was = other->state.focused;
            other->state.focused = false;
        }
        if (was) changed(other);
    }
}

void AppCore::destroyed(const std::shared_ptr<WindowRecord>& rec) {
    bool last;
    {
        std::lock_guard lk(windows_mutex);
        windows.erase(std::remove(windows.begin(), windows.end(), rec), windows.end());
        last = windows.empty();
    }
    AppHandle(shared_from_this()).remove_listeners(rec->options.label);
    webview->window_destroyed(rec->options.label);
    if (last) (void)loop.post([self = shared_from_this()] { self->exit_requested(std::nullopt); });
}

void AppCore::exit_requested(std::optional<int> code) {
    AppHandle handle(shared_from_this());
    RunEvent ev(RunEventKind::ExitRequested, code);
    if (run_callback) run_callback(handle, ev);
    for (auto& p : plugins) p->on_run_event(handle, ev);
    if (ev.exit_prevented()) return;
    RunEvent exit(RunEventKind::Exit, code);
    if (run_callback) run_callback(handle, exit);
    for (auto& p : plugins) p->on_run_event(handle, exit);
    loop.stop(code.value_or(0));
}

void AppCore::dispatch(Invocation& inv) {
    TW_ASSERT_ON_THREAD(loop.is_loop_thread(), "the loop thread");
    constexpr std::string_view prefix = "plugin:";
    std::string_view cmd = inv.cmd;
    if (cmd.substr(0, prefix.size()) == prefix) {
        if (!context.authority || !context.authority(inv.window.label(), cmd, inv.local_origin)) {
            inv.responder.reject_text("Command " + inv.cmd + " not allowed by ACL");
            return;
        }
        std::string_view rest = cmd.substr(prefix.size());
        auto bar = rest.find('|');
        if (bar != std::string_view::npos) {
            std::string_view group = rest.substr(0, bar), command = rest.substr(bar + 1);
            for (auto& p : plugins)
                if (p->name() == group && p->invoke(command, inv)) return;
        }
    } else if (invoke_handler && invoke_handler(inv)) {
        return;
    }
    inv.responder.reject_text("Command " + inv.cmd + " not found");
}

// ---- AppHandle ----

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

// ---- App and Builder ----

App::~App() {
    // Threads of the runtime end before the rest of the core goes away.
    handle_.core()->runtime.reset();
}

int App::run(RunCallback callback) {
    auto core = handle_.core();
    core->run_callback = std::move(callback);
    (void)core->loop.post([core] {
        AppHandle handle(core);
        for (auto& options : core->context.config.windows) {
            auto w = handle.create_window(options);
            if (!w) panic("failed to create window `" + options.label + "`: " + w.error());
        }
        if (core->setup) {
            auto r = core->setup(handle);
            if (!r) panic("Failed to setup app: " + r.error());
        }
        RunEvent ready(RunEventKind::Ready, std::nullopt);
        if (core->run_callback) core->run_callback(handle, ready);
        for (auto& p : core->plugins) p->on_run_event(handle, ready);
    });
    return core->loop.run();
}

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::add_state(std::type_index type, std::shared_ptr<void> value) {
    for (auto& [t, v] : states_)
        if (t == type)
            throw std::logic_error(std::string("state for type '") + type.name() + "' is already being managed");
    states_.emplace_back(type, std::move(value));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

std::unique_ptr<Plugin> make_event_plugin();
std::vector<std::unique_ptr<Plugin>> make_core_plugins();

Result<std::unique_ptr<App>> Builder::build(Context context, platform::Services platform,
                                            std::shared_ptr<WebviewBackend> webview) {
    if (!webview) return err("no web-view backend");
    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    core->platform = std::move(platform);
    core->webview = std::move(webview);
    core->runtime = std::make_unique<Runtime>();
    core->plugins.push_back(make_event_plugin());
    for (auto& p : make_core_plugins()) core->plugins.push_back(std::move(p));
    for (auto& p : plugins_) core->plugins.push_back(std::move(p));
    plugins_.clear();
    for (auto& [t, v] : states_) core->states.emplace(t, std::move(v));
    states_.clear();
    core->invoke_handler = std::move(invoke_handler_);
    core->setup = std::move(setup_);
    core->loop.adopt(core->webview->io_context());
    AppHandle handle(core);
    core->webview->attach(handle);
    for (auto& p : core->plugins) {
        auto r = p->setup(handle);
        if (!r) return err("plugin " + p->name() + " failed to initialize: " + r.error());
    }
    return std::make_unique<App>(core);
}

}  // namespace tw::host
