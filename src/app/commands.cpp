#include "app/commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "app/credentials.hpp"
#include "app/dictation_notices.hpp"
#include "app/shell.hpp"
#include "dictate/capture.hpp"
#include "dictate/commands.hpp"
#include "dictate/live_stream.hpp"
#include "dictate/mic_test.hpp"
#include "dictate/typing.hpp"
#include "meeting/detector.hpp"

namespace tw::app::commands {

Result<bool> fixed_true(const Call&) { return true; }
Result<bool> fixed_false(const Call&) { return false; }
Result<void> fixed_nothing(const Call&) { return {}; }

Result<bool> dictate_is_active(const Call& c) { return dictate::dictate_is_active(c.session()); }

Result<DictateDesktop> dictate_desktop(const Call& c) {
    return DictateDesktop{hotkey_conflict(c.app()), c.app().platform().system_voice_typing};
}

Result<dictate::ForegroundSnapshot> dictate_live_start(const Call&) { return err(kLiveModeMacOnly); }

Result<dictate::ForegroundSnapshot> dictate_start(const Call& c) {
    // A microphone that fails while the dictation records ends it: the main window's page stops it (what was
    // captured is still recognised and pasted) and says why.
    return dictate::dictate_start(c.app(), c.session(), [app = c.app()](const std::string& description) {
        const std::string text = dictate::kMicrophoneLost + description;
        (void)app.emit("dictate://microphone-lost", json::encode(text));
        notice_dictation_failure(app, text);
    });
}

Result<void> dictate_cancel(const Call& c) { return dictate::dictate_cancel(c.app(), c.session()); }

Result<dictate::ForegroundSnapshot> dictate_capture_foreground(const Call& c) {
    auto windows = c.app().platform().windows;
    if (!windows) return err("No foreground window");
    return dictate::capture_foreground(*windows);
}

Result<float> dictate_current_rms(const Call&) { return dictate::dictate_current_rms(); }

Result<uint64_t> dictate_current_duration_ms(const Call&) { return dictate::dictate_current_duration_ms(); }

host::Task dictate_paste(host::Invocation inv) {
    Call c(inv);
    std::string text;
    dictate::ForegroundSnapshot snapshot;
    std::optional<uint64_t> restore;
    try {
        text = c.arg<std::string>("text");
        snapshot = c.arg<dictate::ForegroundSnapshot>("snapshot");
        restore = c.arg<std::optional<uint64_t>>("restoreClipboardMs");
    } catch (const host::ArgError& e) {
        inv.responder.reject_text(e.text);
        co_return;
    }
    auto services = dictate::paste_services(c.app());
    uint64_t delay = restore.value_or(dictate::kDefaultRestoreClipboardMs);
    auto pasted_step = c.app().runtime().spawn_blocking(
        [services, text = std::move(text), snapshot, delay]() mutable {
            return dictate::paste_text(services, std::move(text), std::move(snapshot), delay);
        });
    auto pasted = co_await pasted_step;
    dictate::PasteResult result;
    if (pasted)
        result = std::move(*pasted);
    else
        result.error = "paste task panicked: " + pasted.error();
    inv.responder.resolve(json::encode(result));
}

host::Task dictate_type_text(host::Invocation inv) {
    Call c(inv);
    std::string text;
    try {
        text = c.arg<std::string>("text");
    } catch (const host::ArgError& e) {
        inv.responder.reject_text(e.text);
        co_return;
    }
    if (text.empty()) {
        inv.responder.resolve(json::encode(dictate::TypeResult::success()));
        co_return;
    }
    auto keyboard = c.app().platform().keyboard;
    auto typed_step = c.app().runtime().spawn_blocking([keyboard, text = std::move(text)]() -> Result<void> {
        if (!keyboard) return err(std::string(dictate::kTypeFailed) + dictate::kNoKeyboard);
        return dictate::type_text(*keyboard, text);
    });
    auto typed = co_await typed_step;
    dictate::TypeResult result;
    if (!typed)
        result = dictate::TypeResult::failure("type task panicked: " + typed.error());
    else if (!*typed)
        result = dictate::TypeResult::failure(typed->error());
    else
        result = dictate::TypeResult::success();
    inv.responder.resolve(json::encode(result));
}

Result<bool> dictate_native_toggle(const Call& c) {
    if (!c.app().platform().system_voice_typing) return err(dictate::kNoSystemVoiceTyping);
    auto keyboard = c.app().platform().keyboard;
    if (!keyboard) return err(dictate::kNoKeyboard);
    return dictate::native_toggle(*keyboard);
}

Result<void> dictate_test_mic(const Call& c) {
    auto audio = c.app().platform().audio;
    if (!audio) return err("No input device available");
    return dictate::test_microphone(*audio);
}

Result<void> dictate_live_stop(const Call& c) { return dictate::dictate_live_stop(c.app(), c.session()); }

Result<void> dictate_stream_start(const Call& c) {
    // An error that ends the cloud session is told like a failed local dictation.
    auto told = [app = c.app()](const std::string& text) { notice_dictation_failure(app, text); };
    return dictate::dictate_stream_start(c.app(), c.arg<std::string>("token"), std::move(told));
}

Result<void> dictate_stream_stop(const Call&) { return dictate::dictate_stream_stop(); }

Result<void> dictate_hud_drag(const Call& c) {
    auto window = c.window();
    auto r = window.start_dragging();
    if (!r) return err("start_dragging failed: " + r.error());
    return {};
}

Result<void> corvane_start_native_speech(const Call&) { return err(kNativeSpeechMissing); }

// The actions decode their arguments first, so a malformed call gets the argument error, then refuse.
Result<void> agent_click(const Call& c) {
    c.arg<double>("x");
    c.arg<double>("y");
    c.arg<std::optional<std::string>>("button");
    c.arg<std::optional<bool>>("double");
    c.arg<std::optional<std::vector<std::string>>>("keys");
    return err(kAgentActionsMacOnly);
}

Result<void> agent_mouse_move(const Call& c) {
    c.arg<double>("x");
    c.arg<double>("y");
    return err(kAgentActionsMacOnly);
}

Result<void> agent_type_text(const Call& c) {
    c.arg<std::string>("text");
    return err(kAgentActionsMacOnly);
}

Result<void> agent_key_press(const Call& c) {
    c.arg<std::vector<std::string>>("keys");
    return err(kAgentActionsMacOnly);
}

Result<json::Null> agent_capture_screen(const Call&) { return err(kAgentCaptureMacOnly); }

namespace {
Result<platform::Processes*> processes(const Call& c) {
    auto p = c.app().platform().processes;
    if (!p) return err("failed to run programs: not available on this system");
    return p.get();
}
}  // namespace

Result<agent::CommandOutput> agent_run_command(const Call& c) {
    auto command = c.arg<std::string>("command");
    auto args = c.arg<std::vector<std::string>>("args");
    auto p = processes(c);
    if (!p) return std::move(p).take_error();
    return agent::agent_run_command(**p, command, args);
}

Result<std::vector<std::string>> agent_search_files(const Call& c) {
    auto query = c.arg<std::string>("query");
    auto max = c.arg<std::optional<uint64_t>>("maxResults");
    auto p = processes(c);
    if (!p) return std::move(p).take_error();
    return agent::agent_search_files(**p, query, max);
}

namespace {
Result<platform::CredentialStore*> credential_store(const Call& c) {
    auto store = c.app().platform().credentials;
    if (!store) return err(std::string(platform::kCredentialNoAccess) + "no credential store on this system");
    return store.get();
}
}  // namespace

Result<std::string> get_credential(const Call& c) {
    auto key = c.arg<std::string>("key");
    auto store = credential_store(c);
    if (!store) return std::move(store).take_error();
    return app::get_credential(**store, key);
}

Result<void> set_credential(const Call& c) {
    auto key = c.arg<std::string>("key");
    auto value = c.arg<std::string>("value");
    auto store = credential_store(c);
    if (!store) return std::move(store).take_error();
    return app::set_credential(**store, key, value);
}

Result<void> delete_credential(const Call& c) {
    auto key = c.arg<std::string>("key");
    auto store = credential_store(c);
    if (!store) return std::move(store).take_error();
    return app::delete_credential(**store, key);
}

Result<void> stop_meeting_detection(const Call& c) {
    if (auto detector = c.app().try_state<meeting::MeetingDetector>()) detector->stop_polling();
    return {};
}

Result<bool> get_meeting_detection_status(const Call& c) {
    auto detector = c.app().try_state<meeting::MeetingDetector>();
    return detector && detector->running();
}

}  // namespace tw::app::commands
