// The dictation session: the window that had the focus when dictation began, and when it began.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/json_write.hpp"
#include "base/poisonable.hpp"
#include "host/app.hpp"

namespace tw::dictate {

struct ForegroundSnapshot {
    int32_t pid = 0;
    std::optional<std::string> bundle_id;
    std::optional<std::string> title;
    std::optional<int64_t> hwnd;
    uint64_t captured_at_ms = 0;

    static constexpr const char* json_name = "ForegroundSnapshot";
    static constexpr auto json_fields() {
        using S = ForegroundSnapshot;
        return std::tuple{json::field("pid", &S::pid), json::field("bundle_id", &S::bundle_id),
                          json::field("title", &S::title), json::field("hwnd", &S::hwnd),
                          json::field("captured_at_ms", &S::captured_at_ms)};
    }
    bool operator==(const ForegroundSnapshot&) const = default;
};

struct SessionData {
    std::optional<ForegroundSnapshot> snapshot;
    std::optional<std::chrono::steady_clock::time_point> started;
};

using DictateSession = Poisonable<SessionData>;

inline constexpr const char* kHudLabel = "dictate-hud";

// True while the session holds a snapshot; a poisoned lock answers false.
bool dictate_is_active(DictateSession& session);
// Clears the session and hides the HUD; the capture is not touched.
Result<void> dictate_live_stop(const host::AppHandle& app, DictateSession& session);
// Hides the HUD window when there is one; failures are ignored.
void hide_hud(const host::AppHandle& app);

}  // namespace tw::dictate
