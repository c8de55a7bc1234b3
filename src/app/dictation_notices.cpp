#include "app/dictation_notices.hpp"

#include "app/shell.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace tw::app {

namespace {

// A rejection's text (the answer is a JSON string); the raw answer when it is not one.
std::string rejection_text(std::string_view json) {
    auto value = host::Json::parse(json, nullptr, false);
    if (value.is_string()) return value.get<std::string>();
    return std::string(json);
}

std::optional<std::string> paste_failure(std::string_view json) {
    auto value = host::Json::parse(json, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto text = value.value("/transcribe/text"_json_pointer, host::Json());
    if (!text.is_string() || trim_unicode(text.get_ref<const std::string&>()).empty()) return std::nullopt;
    auto pasted = value.value("/paste/pasted"_json_pointer, host::Json());
    if (pasted.is_boolean() && pasted.get<bool>()) return std::nullopt;
    auto error = value.value("/paste/error"_json_pointer, host::Json());
    if (error.is_string() && !error.get_ref<const std::string&>().empty()) return error.get<std::string>();
    return std::string("Paste failed");
}

}  // namespace

std::optional<std::string> dictation_failure(std::string_view cmd, bool ok, std::string_view json) {
    if (cmd == "dictate_stop_and_paste")
        return ok ? paste_failure(json) : "Transcription failed: " + rejection_text(json);
    if (ok) return std::nullopt;
    if (cmd == "dictate_start") return "Failed to start: " + rejection_text(json);
    if (cmd == "dictate_stream_start") return "Failed to start cloud dictation: " + rejection_text(json);
    return std::nullopt;
}

void notice_dictation_failure(const host::AppHandle& app, std::string text) {
    const auto& p = app.platform();
    if (!p.notify_dictation_failures || !p.notifications) return;
    if (auto main = app.get_window(kMainLabel)) {
        auto visible = main->is_visible();
        if (visible && *visible) return;
    }
    (void)app.runtime().spawn_blocking([centre = p.notifications, text = std::move(text)]() -> Result<void> {
        if (!centre->permission_granted()) return {};
        platform::Notification n;
        n.title = kDictationFailedTitle;
        n.body = text;
        auto shown = centre->show(n);
        if (!shown) log_line("[dictate]", "could not tell the failure by a notification: " + shown.error());
        return {};
    });
}

}  // namespace tw::app
