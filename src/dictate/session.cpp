#include "dictate/session.hpp"

namespace tw::dictate {

bool dictate_is_active(DictateSession& session) {
    auto active = session.with([](SessionData& s) { return s.snapshot.has_value(); });
    return active && *active;
}

Result<void> dictate_live_stop(const host::AppHandle& app, DictateSession& session) {
    auto cleared = session.with([](SessionData& s) { s = SessionData{}; });
    if (!cleared) return cleared;
    hide_hud(app);
    return {};
}

void hide_hud(const host::AppHandle& app) {
    if (auto hud = app.get_window(kHudLabel)) (void)hud->hide();
}

}  // namespace tw::dictate
