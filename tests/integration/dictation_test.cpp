// A whole local dictation through the scenario driver: the focused editor, four seconds of a speech file fed
// to the simulated microphone, recognition with the synthetic model, the paste and the clipboard put back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/driver_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Scenario : tw::testing::DriverRun {
    Scenario() : DriverRun("tw-dictation") {
        fs::create_directories(dir() / "resources");
        with_env("TALLOWICK_RESOURCE_DIR=" + dir().string());
        with_data_home();  // no model downloaded for the user is found
    }
};

const char* kWorld = R"({
  "clipboard": "copied before",
  "windows": [{"title": "Notes - Editor", "process": "notepad.exe", "pid": 4242, "focused": true}],
  "microphone": {"source": {"wav": "speech.wav"}, "pacing": "manual"}
})";

TEST(Dictation, FromTheHotkeyToTextInTheFocusedWindow) {
    if (std::system("command -v espeak-ng > /dev/null && command -v sox > /dev/null") != 0)
        GTEST_SKIP() << "needs espeak-ng and sox";
    Scenario s;
    fs::create_symlink(fs::path(TW_TEST_MODEL_DIR) / "ggml-synthetic.bin", s.dir() / "resources/ggml-base.en.bin");
    std::string make_speech = "espeak-ng -w " + (s.dir() / "raw.wav").string() + " 'hello world, this is a dictation' && sox " +
                              (s.dir() / "raw.wav").string() + " -r 48000 -b 16 " + (s.dir() / "speech.wav").string() +
                              " pad 0 1";
    ASSERT_EQ(std::system(make_speech.c_str()), 0);

    auto out = s.run(kWorld, R"({"cmd":"dictate_start"}
{"feed_microphone":{"frames":192000,"streams":1}}
{"until":{"line":{"cmd":"dictate_current_duration_ms"},"at_least":3990}}
{"cmd":"dictate_stop_and_paste","args":{"restoreClipboardMs":150}}
{"window_text":{"title":"Notes - Editor"}}
{"until":{"line":{"clipboard_text":{}},"equals":"copied before"}}
{"cmd":"dictate_is_active"}
)");
    ASSERT_EQ(out.size(), 8u) << json(out).dump();
    EXPECT_EQ(out[0], json::parse(R"({"event":"dictate://hud-shown","window":"dictate-hud","payload":null})"));
    const json& snapshot = out[1]["ok"];
    EXPECT_EQ(snapshot["pid"], 4242);
    EXPECT_EQ(snapshot["title"], "Notes - Editor");
    EXPECT_TRUE(snapshot["bundle_id"].is_null());
    EXPECT_TRUE(snapshot["hwnd"].is_number_integer());

    EXPECT_EQ(out[2], json::parse(R"({"ok":1})")) << "four seconds of the speech file fed to the capture";
    EXPECT_GE(out[3]["ok"].get<uint64_t>(), 3990u) << "and taken in by it";
    const json& result = out[4]["ok"];
    ASSERT_TRUE(result.is_object()) << out[4].dump();
    EXPECT_EQ(result["transcribe"]["text"], "hello world");
    EXPECT_GT(result["transcribe"]["samples"].get<uint64_t>(), 16000u);
    EXPECT_GE(result["transcribe"]["audio_duration_ms"].get<uint64_t>(), 2000u);
    EXPECT_EQ(result["paste"]["pasted"], true);
    EXPECT_EQ(result["paste"]["clipboard_saved"], true);
    EXPECT_GE(result["paste"]["latency_ms"].get<uint64_t>(), 80u);
    EXPECT_TRUE(result["paste"]["error"].is_null());
    // Key order as the records declare it.
    EXPECT_TRUE(s.raw[4].starts_with(R"({"ok":{"transcribe":{"text":"hello world","audio_duration_ms":)"))
        << s.raw[4];
    EXPECT_NE(s.raw[4].find(R"("samples":)"), std::string::npos);
    EXPECT_TRUE(s.raw[4].ends_with(
        R"(},"paste":{"pasted":true,"secure_input":false,"clipboard_saved":true,"latency_ms":)" +
        result["paste"]["latency_ms"].dump() + R"(,"error":null}}})"))
        << s.raw[4];

    EXPECT_TRUE(out[5]["ok"].get<std::string>().ends_with("hello world")) << out[5].dump();
    EXPECT_EQ(out[6], json::parse(R"({"ok":"copied before"})"));
    EXPECT_EQ(out[7], json::parse(R"({"ok":false})"));
}

TEST(Dictation, WithoutTheModelTheStopFailsAndTheHudStays) {
    Scenario s;
    auto out =
        s.run(R"({"windows":[{"title":"Notes","focused":true}],"microphone":{"source":{"tone_hz":440}}})",
              R"({"cmd":"dictate_model_status"}
{"cmd":"dictate_start"}
{"until":{"line":{"cmd":"dictate_current_duration_ms"},"at_least":100}}
{"cmd":"dictate_stop_and_paste"}
{"cmd":"dictate_stop_and_paste"}
)");
    ASSERT_EQ(out.size(), 6u) << json(out).dump();
    EXPECT_EQ(out[0]["ok"]["available"], false);
    EXPECT_EQ(out[0]["ok"]["loaded"], false);
    EXPECT_EQ(out[0]["ok"]["path"], (s.dir() / "resources/ggml-base.en.bin").string());
    EXPECT_TRUE(out[0]["ok"]["size_bytes"].is_null());
    EXPECT_EQ(out[1]["event"], "dictate://hud-shown");
    EXPECT_EQ(out[4]["err"], "Whisper model file not found at " +
                                 (s.dir() / "resources/ggml-base.en.bin").string() +
                                 ". Did the bundle ship correctly?");
    EXPECT_EQ(out[5]["err"], "No active dictation session");
}

}  // namespace
