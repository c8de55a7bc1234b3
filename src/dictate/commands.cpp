#include "dictate/commands.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "dictate/capture.hpp"

namespace tw::dictate {

std::pair<double, double> hud_position(uint32_t width, uint32_t height, double scale, double hud_width,
                                       double hud_height) {
    return {(width / scale - hud_width) / 2, height / scale - hud_height - kHudBottomGap};
}

std::pair<double, double> hud_position(const platform::MonitorInfo& m, bool named, double hud_width,
                                       double hud_height) {
    auto [x, y] = hud_position(m.width, m.height, m.scale_factor, hud_width, hud_height);
    if (!named) return {x, y};
    return {m.x / m.scale_factor + x, m.y / m.scale_factor + y};
}

namespace {

std::string debug_option(const std::optional<std::string>& v) { return v ? "Some(" + debug_quoted(*v) + ")" : "None"; }

}  // namespace

Result<ForegroundSnapshot> dictate_start(const host::AppHandle& app, DictateSession& session,
                                         CaptureLost lost) {
    const auto& p = app.platform();
    if (!p.windows) return err("No foreground window");
    auto snapshot = capture_foreground(*p.windows);
    if (!snapshot) return snapshot;
    if (!p.audio) return err("No input device available");
    if (auto started = start_capture(*p.audio, nullptr, std::move(lost)); !started)
        return std::move(started).take_error();
    {
        auto g = session.lock();
        if (!g) return std::move(g).take_error();
        (*g)->snapshot = *snapshot;
        (*g)->started = std::chrono::steady_clock::now();
    }
    if (auto hud = app.get_window(kHudLabel)) {
        if (p.monitors)
            if (auto m = platform::primary_monitor(*p.monitors)) {
                host::WindowState st = hud->state();
                const double s = st.scale_factor > 0 ? st.scale_factor : 1.0;
                const bool named = p.monitors->names_primary();
                auto [x, y] = st.width && st.height ? hud_position(*m, named, st.width / s, st.height / s)
                                                    : hud_position(*m, named);
                (void)hud->set_position(x, y);
            }
        (void)hud->show();
        (void)app.emit_to(kHudLabel, "dictate://hud-shown", "null");
    } else {
        log_line("[dictate]", "no dictate-hud window found");
    }
    log_line("[dictate]", "session started — fg='" + debug_option(snapshot->title) + "' bundle='" +
                              debug_option(snapshot->bundle_id) + "'");
    return snapshot;
}

Result<void> dictate_cancel(const host::AppHandle& app, DictateSession& session) {
    if (auto stopped = stop_capture(); !stopped) return stopped;
    {
        auto g = session.lock();
        if (!g) return std::move(g).take_error();
        **g = SessionData{};
    }
    hide_hud(app);
    return {};
}

PasteServices paste_services(const host::AppHandle& app) {
    const auto& p = app.platform();
    PasteServices services{p.clipboard, p.windows, p.keyboard};
    services.returns = app.try_state<ClipboardReturns>();
    return services;
}

}  // namespace tw::dictate
