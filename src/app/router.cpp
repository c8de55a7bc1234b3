#include "app/router.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/commands.hpp"
#include "app/dictation_notices.hpp"
#include "app/system_audio_commands.hpp"
#include "app/meeting_commands.hpp"
#include "app/recorder_commands.hpp"
#include "app/screen_commands.hpp"
#include "app/region_selector.hpp"
#include "app/screenshot_commands.hpp"

namespace tw::app {

namespace {

using namespace commands;

constexpr std::array kCommands = {
    Command{"dictate_start", &noticed<&direct<dictate_start>>},
    Command{"dictate_stop_and_paste", &noticed<&task<dictate_stop_and_paste>>},
    Command{"dictate_paste", &task<dictate_paste>},
    Command{"dictate_type_text", &task<dictate_type_text>},
    Command{"dictate_native_toggle", &direct<dictate_native_toggle>},
    Command{"dictate_test_mic", &direct<dictate_test_mic>},
    Command{"dictate_cancel", &direct<dictate_cancel>},
    Command{"dictate_is_active", &direct<dictate_is_active>},
    Command{"dictate_desktop", &direct<dictate_desktop>},
    Command{"dictate_live_start", &direct<dictate_live_start>},
    Command{"dictate_live_stop", &direct<dictate_live_stop>},
    Command{"dictate_stream_start", &noticed<&direct<dictate_stream_start>>},
    Command{"dictate_stream_stop", &direct<dictate_stream_stop>},
    Command{"dictate_live_restart_segment", &direct<fixed_nothing>},
    Command{"dictate_capture_foreground", &direct<dictate_capture_foreground>},
    Command{"dictate_current_rms", &direct<dictate_current_rms>},
    Command{"dictate_current_duration_ms", &direct<dictate_current_duration_ms>},
    Command{"dictate_hud_drag", &direct<dictate_hud_drag>},
    Command{"dictate_model_status", &direct<dictate_model_status>},
    Command{"dictate_model_download", &task<dictate_model_download>},
    Command{"dictate_warmup_model", &task<dictate_warmup_model>},
    Command{"dictate_test_transcribe", &task<dictate_test_transcribe>},
    Command{"dictate_check_accessibility", &direct<fixed_true>},
    Command{"dictate_request_accessibility", &direct<fixed_true>},
    Command{"dictate_open_accessibility_settings", &direct<fixed_nothing>},
    Command{"dictate_open_microphone_settings", &direct<fixed_nothing>},
    Command{"dictate_is_secure_input_enabled", &direct<fixed_false>},
    Command{"corvane_native_available", &direct<fixed_false>},
    Command{"corvane_start_native_speech", &direct<corvane_start_native_speech>},
    Command{"corvane_stop_native_speech", &direct<fixed_nothing>},
    Command{"agent_click", &direct<agent_click>},
    Command{"agent_mouse_move", &direct<agent_mouse_move>},
    Command{"agent_type_text", &direct<agent_type_text>},
    Command{"agent_key_press", &direct<agent_key_press>},
    Command{"agent_capture_screen", &direct<agent_capture_screen>},
    Command{"agent_run_command", &direct<agent_run_command>},
    Command{"agent_search_files", &direct<agent_search_files>},
    Command{"start_screen_recording", &direct<start_screen_recording>},
    Command{"stop_screen_recording", &direct<stop_screen_recording>},
    Command{"get_screen_recording_status", &direct<get_screen_recording_status>},
    Command{"list_displays", &direct<list_displays>},
    Command{"list_recordable_windows", &direct<list_recordable_windows>},
    Command{"open_region_selector", &task<open_region_selector>},
    Command{"close_region_selector", &direct<close_region_selector>},
    Command{"take_screenshot", &direct<take_screenshot>},
    Command{"check_screen_recording_permission", &direct<fixed_true>},
    Command{"request_screen_recording_permission", &direct<fixed_true>},
    Command{"get_credential", &direct<get_credential>},
    Command{"set_credential", &direct<set_credential>},
    Command{"delete_credential", &direct<delete_credential>},
    Command{"stop_meeting_detection", &direct<stop_meeting_detection>},
    Command{"get_meeting_detection_status", &direct<get_meeting_detection_status>},
    Command{"start_system_audio_recording", &direct<start_system_audio_recording>},
    Command{"get_system_audio_status", &direct<get_system_audio_status>},
    Command{"stop_system_audio_recording", &task<stop_system_audio_recording>},
    Command{"start_meeting_detection", &direct<start_meeting_detection>},
    Command{"test_meeting_detection_once", &direct<test_meeting_detection_once>},
    Command{"get_recording_status", &direct<get_recording_status>},
    Command{"start_audio_recording", &direct<start_audio_recording>},
    Command{"stop_audio_recording", &direct<stop_audio_recording>},
    Command{"toggle_pause_recording", &direct<toggle_pause_recording>},
    Command{"upload_file_to_presigned_url", &task<upload_file_to_presigned_url>},
    Command{"delete_local_file", &direct<delete_local_file>},
    Command{"list_recovered_recordings", &direct<list_recovered_recordings>},
};

constexpr size_t kMaxName = [] {
    size_t n = 0;
    for (const auto& c : kCommands) n = std::max(n, c.name.size());
    return n;
}();

// The table's entries grouped by name length: entries order[start[n]] .. order[start[n + 1] - 1] have length n.
struct Buckets {
    std::array<uint8_t, kMaxName + 2> start{};
    std::array<uint8_t, kCommands.size()> order{};
};

constexpr Buckets kBuckets = [] {
    Buckets b;
    std::array<uint8_t, kMaxName + 2> count{};
    for (const auto& c : kCommands) ++count[c.name.size()];
    for (size_t n = 0; n <= kMaxName; ++n) b.start[n + 1] = static_cast<uint8_t>(b.start[n] + count[n]);
    auto next = b.start;
    for (size_t i = 0; i < kCommands.size(); ++i) b.order[next[kCommands[i].name.size()]++] = static_cast<uint8_t>(i);
    return b;
}();

constexpr bool names_unique() {
    for (size_t i = 0; i < kCommands.size(); ++i)
        for (size_t j = i + 1; j < kCommands.size(); ++j)
            if (kCommands[i].name == kCommands[j].name) return false;
    return true;
}
static_assert(names_unique(), "command names must be unique");
static_assert(kCommands.size() < 256);

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
    size_t n = name.size();
    if (n > kMaxName) return nullptr;
    for (size_t i = kBuckets.start[n]; i < kBuckets.start[n + 1]; ++i) {
        const Command& c = kCommands[kBuckets.order[i]];
        if (std::memcmp(c.name.data(), name.data(), n) == 0) return &c;
    }
    return nullptr;
}

bool invoke_router(host::Invocation& inv) {
    const Command* c = find_command(inv.cmd);
    if (!c) return false;
    c->handler(inv);
    return true;
}

}  // namespace tw::app
