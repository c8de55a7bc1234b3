// A window of the application: the changes of its state, its queries, its close, and the events and callbacks
// sent to its page.
#include "host/window.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core.hpp"

namespace tw::host {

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

}  // namespace tw::host
