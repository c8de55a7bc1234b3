#include "host/desktop_webview.hpp"

#include "base/json_write.hpp"
#include "base/log.hpp"

namespace tw::host {

namespace {

platform::WebWindowPlacement placement_of(const WindowState& s) { return {s.x, s.y, s.width, s.height}; }

std::optional<uint32_t> physical(const std::optional<double>& logical, double scale) {
    if (!logical) return std::nullopt;
    return static_cast<uint32_t>(std::max(0.0, *logical * scale + 0.5));
}

// The page's origin: the address up to the path.
std::string origin_of(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    auto path = url.find('/', scheme + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

DesktopWebview::DesktopWebview(std::shared_ptr<LoopbackBrowser> transport, std::shared_ptr<platform::WebWindows> windows)
    : transport_(std::move(transport)), windows_(std::move(windows)) {}

std::shared_ptr<boost::asio::io_context> DesktopWebview::io_context() { return transport_->io_context(); }

void DesktopWebview::attach(const AppHandle& app) {
    app_ = app.core();
    transport_->attach(app);
}

void DesktopWebview::window_created(const Window& window) {
    transport_->window_created(window);
    const WindowOptions& o = window.options();
    WindowState s = window.state();
    platform::WebWindowSpec spec;
    spec.label = o.label;
    spec.title = o.title;
    spec.url = transport_->window_url(o.label).value_or("");
    spec.origin = origin_of(spec.url);
    spec.placement = placement_of(s);
    spec.min_width = physical(o.min_width, s.scale_factor);
    spec.min_height = physical(o.min_height, s.scale_factor);
    spec.max_width = physical(o.max_width, s.scale_factor);
    spec.max_height = physical(o.max_height, s.scale_factor);
    spec.visible = s.visible;
    spec.focused = s.focused;
    spec.focusable = o.focusable;
    spec.resizable = o.resizable;
    spec.decorations = o.decorations;
    spec.transparent = o.transparent;
    spec.corner_radius = physical(o.corner_radius, s.scale_factor).value_or(0);
    spec.always_on_top = s.always_on_top;
    spec.skip_taskbar = o.skip_taskbar;
    spec.maximized = o.maximized;
    if (auto core = app_.lock()) {
        const Context& context = AppHandle(core).context();
        spec.microphone = context.microphone && context.microphone(o.label);
        auto icon = context.default_window_icon;
        if (icon.size() == 16 * 16 * 4) {
            spec.icon_rgba.assign(icon.begin(), icon.end());
            spec.icon_size = 16;
        }
    }
    {
        std::lock_guard lk(mutex_);
        shown_[o.label] = s;
    }
    windows_->create(spec, events_for(o.label));
}

void DesktopWebview::window_changed(const Window& window) {
    transport_->window_changed(window);
    const std::string& label = window.label();
    WindowState now = window.state();
    WindowState was;
    {
        std::lock_guard lk(mutex_);
        auto it = shown_.find(label);
        if (it == shown_.end()) return;
        was = it->second;
        it->second = now;
    }
    if (now.visible != was.visible) {
        if (now.visible)
            windows_->show(label, now.focused);
        else
            windows_->hide(label);
    } else if (now.visible && now.focused && !was.focused) {
        windows_->focus(label);
    }
    if (now.minimized != was.minimized) windows_->set_minimized(label, now.minimized);
    if (now.maximized != was.maximized) windows_->set_maximized(label, now.maximized);
    if (now.always_on_top != was.always_on_top) windows_->set_always_on_top(label, now.always_on_top);
    if (placement_of(now) != placement_of(was) && !now.maximized) windows_->place(label, placement_of(now));
    if (now.dragging && !was.dragging) {
        windows_->begin_drag(label);
        // The drag is the window system's from here on; the next one starts from a state without it.
        on_window(label, [](Window& w) { (void)w.follow_system([](WindowState& s) { s.dragging = false; }); });
    }
}

void DesktopWebview::window_destroyed(const std::string& label) {
    transport_->window_destroyed(label);
    {
        std::lock_guard lk(mutex_);
        shown_.erase(label);
    }
    windows_->close(label);
}

void DesktopWebview::deliver_event(const Window& window, std::string_view event, const std::string& payload_json) {
    transport_->deliver_event(window, event, payload_json);
}

void DesktopWebview::deliver_callback(const Window& window, uint32_t callback, const std::string& payload_json) {
    transport_->deliver_callback(window, callback, payload_json);
}

void DesktopWebview::on_window(const std::string& label, std::function<void(Window&)> fn) {
    auto core = app_.lock();
    if (!core) return;
    (void)AppHandle(core).loop().post([core, label, fn = std::move(fn)] {
        if (auto w = AppHandle(core).get_window(label)) fn(*w);
    });
}

platform::WebWindowEvents DesktopWebview::events_for(const std::string& label) {
    std::weak_ptr<DesktopWebview> weak = weak_from_this();
    // What the window system did is written into the record first, so that the change it makes to the
    // framework's state is not sent back to it as a request.
    auto follow = [weak, label](std::function<void(WindowState&)> fn) {
        auto self = weak.lock();
        if (!self) return;
        self->on_window(label, [weak, label, fn](Window& w) {
            auto me = weak.lock();
            if (!me) return;
            {
                std::lock_guard lk(me->mutex_);
                auto it = me->shown_.find(label);
                if (it == me->shown_.end()) return;
                fn(it->second);
            }
            (void)w.follow_system(fn);
        });
    };
    platform::WebWindowEvents events;
    events.close_requested = [weak, label] {
        if (auto self = weak.lock()) self->on_window(label, [](Window& w) { (void)w.request_close(); });
    };
    events.focus_changed = [follow](bool focused) {
        follow([focused](WindowState& s) {
            s.focused = focused;
            if (focused) s.minimized = false;
        });
    };
    events.placed = [follow](const platform::WebWindowPlacement& p) {
        follow([p](WindowState& s) {
            s.x = p.x;
            s.y = p.y;
            s.width = p.width;
            s.height = p.height;
        });
    };
    events.state_changed = [follow](bool minimized, bool maximized) {
        follow([minimized, maximized](WindowState& s) {
            s.minimized = minimized;
            s.maximized = maximized;
            if (minimized) s.focused = false;
        });
    };
    events.navigation_refused = [weak, label](const std::string& url, bool user_gesture) {
        auto self = weak.lock();
        if (!self) return;
        if (!user_gesture) {
            log_line("[webview]", "window \"" + label + "\": refused to leave the program for " + url);
            return;
        }
        // A link the user followed opens in the default browser, as the page's own call of the shell
        // plug-in would: under the window's grant and the plug-in's pattern.
        auto core = self->app_.lock();
        if (!core) return;
        (void)AppHandle(core).loop().post([core, label, url] {
            AppHandle app(core);
            auto w = app.get_window(label);
            if (!w) return;
            Json body = {{"path", url}};
            app.invoke(*w, "plugin:shell|open", Body{body}, Responder([label, url](bool ok, std::string answer) {
                           if (!ok)
                               log_line("[webview]",
                                        "window \"" + label + "\": cannot open " + url + ": " + answer);
                       }));
        });
    };
    return events;
}

}  // namespace tw::host
