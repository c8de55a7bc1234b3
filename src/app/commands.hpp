// The command functions of the shell itself: the fixed answers of this platform, the agent actions' fixed
// errors, the HUD drag, the meeting detector's flag and the session queries.
#pragma once

#include "app/agent.hpp"
#include "app/call.hpp"
#include "dictate/model.hpp"

namespace tw::app::commands {

inline constexpr const char* kAgentActionsMacOnly = "computer-use actions are macOS-only";
inline constexpr const char* kAgentCaptureMacOnly = "computer-use screen capture is macOS-only";
inline constexpr const char* kLiveModeMacOnly = "Live mode is only supported on macOS in v1";
inline constexpr const char* kModelDownloadRunning = "Speech model download already in progress";
inline constexpr const char* kNativeSpeechMissing = "Native speech recognition is not yet implemented on this platform.";

// What this desktop gives dictation, asked by the main window's page when it starts: why the program does not
// hold the hotkey (null while it does), and whether the desktop has voice typing of its own (the Native
// engine).
struct DictateDesktop {
    std::optional<std::string> hotkey_conflict;
    bool system_voice_typing = true;
    static constexpr auto json_fields() {
        return std::tuple{json::field("hotkey_conflict", &DictateDesktop::hotkey_conflict),
                          json::field("system_voice_typing", &DictateDesktop::system_voice_typing)};
    }
};

Result<bool> fixed_true(const Call&);
Result<bool> fixed_false(const Call&);
Result<void> fixed_nothing(const Call&);

Result<bool> dictate_is_active(const Call&);
Result<DictateDesktop> dictate_desktop(const Call&);
Result<dictate::ForegroundSnapshot> dictate_start(const Call&);
Result<void> dictate_cancel(const Call&);
Result<dictate::ForegroundSnapshot> dictate_capture_foreground(const Call&);
Result<float> dictate_current_rms(const Call&);
Result<uint64_t> dictate_current_duration_ms(const Call&);
host::Task dictate_paste(host::Invocation inv);
host::Task dictate_type_text(host::Invocation inv);
Result<bool> dictate_native_toggle(const Call&);
Result<void> dictate_test_mic(const Call&);
host::Task dictate_stop_and_paste(host::Invocation inv);
host::Task dictate_warmup_model(host::Invocation inv);
host::Task dictate_test_transcribe(host::Invocation inv);
Result<dictate::ModelStatus> dictate_model_status(const Call&);
host::Task dictate_model_download(host::Invocation inv);
Result<dictate::ForegroundSnapshot> dictate_live_start(const Call&);
Result<void> dictate_live_stop(const Call&);
Result<void> dictate_stream_start(const Call&);
Result<void> dictate_stream_stop(const Call&);
Result<void> dictate_hud_drag(const Call&);
Result<void> corvane_start_native_speech(const Call&);

Result<void> agent_click(const Call&);
Result<void> agent_mouse_move(const Call&);
Result<void> agent_type_text(const Call&);
Result<void> agent_key_press(const Call&);
Result<json::Null> agent_capture_screen(const Call&);
Result<agent::CommandOutput> agent_run_command(const Call&);
Result<std::vector<std::string>> agent_search_files(const Call&);

Result<std::string> get_credential(const Call&);
Result<void> set_credential(const Call&);
Result<void> delete_credential(const Call&);

Result<void> stop_meeting_detection(const Call&);
Result<bool> get_meeting_detection_status(const Call&);

}  // namespace tw::app::commands
