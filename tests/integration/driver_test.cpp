// The scenario driver as an outside check uses it: a script on standard input, JSON lines on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

std::vector<std::string> run_driver(const std::string& script, const std::string& world_json = "") {
    std::string dir = ::testing::TempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string in = dir + ".script.jsonl", out = dir + ".out.jsonl", world = dir + ".world.json";
    std::ofstream(in) << script;
    std::string cmd = std::string(TW_DRIVER_PATH);
    if (!world_json.empty()) {
        std::ofstream(world) << world_json;
        cmd += " " + world;
    }
    cmd += " < " + in + " > " + out;
    int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    std::ifstream lines(out);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    return got;
}

TEST(ScenarioDriver, AnswersEachLineInOrderAndReportsDeliveredEvents) {
    auto got = run_driver(
        R"({"window":"main","cmd":"dictate_is_active","args":{}}
{"cmd":"dictate_check_accessibility"}
{"sleep_ms":5}
{"window":"main","cmd":"no_such_command","args":{}}
{"window":"main","cmd":"agent_type_text","args":{}}
{"window":"main","cmd":"plugin:event|emit","args":{"event":"deep-link://new-url","payload":["tallowick://auth?token=x"]}}
{"window":"nowhere","cmd":"dictate_is_active"}
not json
)",
        R"({"monitors":[{"width":1280,"height":800,"primary":true}]})");
    std::vector<std::string> want = {
        R"({"ok":false})",
        R"({"ok":true})",
        R"({"err":"Command no_such_command not found"})",
        R"({"err":"invalid args `text` for command `agent_type_text`: command agent_type_text missing required key text"})",
        R"({"event":"deep-link://new-url","window":"main","payload":["tallowick://auth?token=x"]})",
        R"({"event":"deep-link://new-url","window":"dictate-hud","payload":["tallowick://auth?token=x"]})",
        R"({"ok":null})",
        R"({"err":"driver: no window `nowhere`"})",
        R"({"err":"driver: not a JSON object: not json"})",
    };
    EXPECT_EQ(got, want);
}

TEST(ScenarioDriver, ChangesTheDisplaysAndWindowsThatCapturesSee) {
    auto got = run_driver(
        R"({"set_display_resolution":{"index":0,"width":1280,"height":720}}
{"set_display_resolution":{"index":3,"width":1280,"height":720}}
{"set_display_resolution":{"index":0}}
{"move_window":{"title":"Editor","rect":[0,0,640,480]}}
{"move_window":{"title":"Editor"}}
{"move_window":{"title":"Nobody"}}
{"capture_frames":{"frames":2}}
)",
        R"({"windows":[{"title":"Editor"}],"capture":{"pacing":"manual"}})");
    std::vector<std::string> want = {
        R"({"ok":null})",
        R"({"err":"driver: no display at index 3"})",
        R"({"err":"driver: set_display_resolution needs index, width and height"})",
        R"({"ok":null})",
        R"({"err":"driver: move_window.rect is missing"})",
        R"({"err":"driver: no window titled `Nobody`"})",
        R"({"err":"driver: no capture delivered 2 frames"})",
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(run_driver(R"({"capture_frames":{"frames":1}})" "\n"),
              std::vector<std::string>{R"({"err":"driver: the world's capture pacing is not manual"})"});
}

TEST(ScenarioDriver, EndOfInputEndsTheProgram) { EXPECT_TRUE(run_driver("").empty()); }

}  // namespace
