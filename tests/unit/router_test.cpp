#include <gtest/gtest.h>

#include "app/router.hpp"
#include "meeting/detector.hpp"
#include "support/test_app.hpp"

namespace tw {
namespace {

using testing::Answer;

TEST(Router, EveryTableEntryIsFoundByItsExactNameOnly) {
    for (const auto& c : app::command_table()) {
        EXPECT_EQ(app::find_command(c.name), &c) << c.name;
        std::string upper(c.name);
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        EXPECT_EQ(app::find_command(upper), nullptr);
        EXPECT_EQ(app::find_command(std::string(c.name) + " "), nullptr);
        EXPECT_EQ(app::find_command(" " + std::string(c.name)), nullptr);
        EXPECT_EQ(app::find_command(c.name.substr(0, c.name.size() - 1)), nullptr);
    }
    EXPECT_EQ(app::find_command(""), nullptr);
    EXPECT_EQ(app::find_command(std::string(200, 'a')), nullptr);
}

TEST(Router, UnknownNamesAreRejectedWithTheNameAsSent) {
    testing::TestApp app;
    EXPECT_EQ(app.call("Dictate_is_active"), (Answer{false, "\"Command Dictate_is_active not found\""}));
    EXPECT_EQ(app.call(" dictate_is_active "), (Answer{false, "\"Command  dictate_is_active  not found\""}));
    EXPECT_EQ(app.call(""), (Answer{false, "\"Command  not found\""}));
}

TEST(Router, FixedAnswers) {
    testing::TestApp app;
    struct Case {
        const char* cmd;
        Answer want;
    } cases[] = {
        {"dictate_check_accessibility", {true, "true"}},
        {"dictate_request_accessibility", {true, "true"}},
        {"check_screen_recording_permission", {true, "true"}},
        {"request_screen_recording_permission", {true, "true"}},
        {"dictate_is_secure_input_enabled", {true, "false"}},
        {"corvane_native_available", {true, "false"}},
        {"dictate_open_accessibility_settings", {true, "null"}},
        {"dictate_open_microphone_settings", {true, "null"}},
        {"dictate_live_restart_segment", {true, "null"}},
        {"corvane_stop_native_speech", {true, "null"}},
        {"dictate_live_start", {false, "\"Live mode is only supported on macOS in v1\""}},
        {"corvane_start_native_speech",
         {false, "\"Native speech recognition is not yet implemented on this platform.\""}},
        {"agent_capture_screen", {false, "\"computer-use screen capture is macOS-only\""}},
        {"dictate_is_active", {true, "false"}},
        {"dictate_live_stop", {true, "null"}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(app.invoke("main", c.cmd, nlohmann::json::object()), c.want) << c.cmd;
        // Without any payload at all.
        EXPECT_EQ(app.invoke("main", c.cmd, std::vector<uint8_t>{}), c.want) << c.cmd;
    }
}

TEST(Router, AgentActionsDecodeTheirArgumentsBeforeRefusing) {
    testing::TestApp app;
    const std::string macos = "\"computer-use actions are macOS-only\"";
    struct Case {
        const char* cmd;
        const char* args;
        Answer want;
    } cases[] = {
        {"agent_type_text", "{}",
         {false, "\"invalid args `text` for command `agent_type_text`: command agent_type_text missing required key text\""}},
        {"agent_type_text", R"({"text":"hi"})", {false, macos}},
        {"agent_click", R"({"x":"left","y":2})",
         {false, "\"invalid args `x` for command `agent_click`: invalid type: string \\\"left\\\", expected f64\""}},
        // The first failing argument in declaration order decides.
        {"agent_click", R"({"y":null,"button":3})",
         {false, "\"invalid args `x` for command `agent_click`: command agent_click missing required key x\""}},
        {"agent_click", R"({"x":1,"y":2,"button":3})",
         {false, "\"invalid args `button` for command `agent_click`: invalid type: integer `3`, expected a string\""}},
        {"agent_click", R"({"x":1.5,"y":-2,"button":null,"double":null,"keys":null,"extra":{}})", {false, macos}},
        {"agent_click", R"({"x":1,"y":2,"keys":["ctrl",1]})",
         {false, "\"invalid args `keys` for command `agent_click`: invalid type: integer `1`, expected a string\""}},
        {"agent_mouse_move", R"({"x":1})",
         {false, "\"invalid args `y` for command `agent_mouse_move`: command agent_mouse_move missing required key y\""}},
        {"agent_mouse_move", R"({"x":1,"y":2})", {false, macos}},
        {"agent_key_press", R"({"keys":"ctrl"})",
         {false, "\"invalid args `keys` for command `agent_key_press`: invalid type: string \\\"ctrl\\\", expected a sequence\""}},
        {"agent_key_press", R"({"keys":[]})", {false, macos}},
    };
    for (auto& c : cases) EXPECT_EQ(app.call(c.cmd, c.args), c.want) << c.cmd << " " << c.args;

    EXPECT_EQ(app.invoke("main", "agent_type_text", std::vector<uint8_t>{1, 2}),
              (Answer{false,
                      "\"invalid args `text` for command `agent_type_text`: command agent_type_text expected a value for "
                      "key text but the IPC call used a bytes payload\""}));
}

TEST(Router, MeetingDetectionFlag) {
    testing::TestApp app;
    ASSERT_TRUE(app.handle().state<meeting::MeetingDetector>().start(app.handle()));
    EXPECT_EQ(app.call("get_meeting_detection_status"), (Answer{true, "true"}));
    EXPECT_EQ(app.call("stop_meeting_detection"), (Answer{true, "null"}));
    EXPECT_EQ(app.call("get_meeting_detection_status"), (Answer{true, "false"}));
}

TEST(Router, HudDragDragsTheCallersWindow) {
    testing::TestApp app;
    EXPECT_EQ(app.invoke("main", "dictate_hud_drag", nlohmann::json::object()), (Answer{true, "null"}));
    EXPECT_TRUE(app.handle().get_window("main")->state().dragging);
    EXPECT_FALSE(app.handle().get_window("dictate-hud")->state().dragging);
    EXPECT_EQ(app.invoke("dictate-hud", "dictate_hud_drag", nlohmann::json::object()), (Answer{true, "null"}));
    EXPECT_TRUE(app.handle().get_window("dictate-hud")->state().dragging);
}

TEST(Router, SessionCommandsReportAPoisonedSession) {
    testing::TestApp app;
    auto& session = app.handle().state<dictate::DictateSession>();
    ASSERT_TRUE(session.with([](dictate::SessionData& s) { s.snapshot = dictate::ForegroundSnapshot{}; }));
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "true"}));
    EXPECT_EQ(app.call("dictate_live_stop"), (Answer{true, "null"}));
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "false"}));
    try {
        auto g = session.lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "false"}));
    EXPECT_EQ(app.call("dictate_live_stop"), (Answer{false, "\"poisoned lock: another task failed inside\""}));
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

TEST(Router, AgentToolsAnswerThroughTheRouter) {
    testing::TestApp app;
    EXPECT_EQ(app.call("agent_run_command", R"({"command":"echo","args":["hi"]})"),
              (Answer{true, R"({"stdout":"hi\n","stderr":"","code":0})"}));
    EXPECT_EQ(app.call("agent_run_command", R"({"command":"/bin/ls","args":[]})"),
              (Answer{false, "\"command '/bin/ls' is not on the auto-allow list; it must be run through a confirmed action\""}));
    EXPECT_EQ(app.call("agent_run_command", R"({"command":"ls"})").json,
              "\"invalid args `args` for command `agent_run_command`: command agent_run_command missing required key args\"");
    EXPECT_EQ(app.call("agent_search_files", R"({"query":"  "})"), (Answer{false, "\"query must not be empty\""}));
}

}  // namespace
}  // namespace tw
