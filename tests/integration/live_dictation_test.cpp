// A whole live dictation through the scenario driver: spoken audio from the simulated microphone streams to
// the stand-in service over verified TLS, its partial and final texts come back as events in order, and the
// final text is typed into the focused editor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/live_server.hpp"
#include "support/driver_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tw::fakes::Opcode;
using namespace std::chrono_literals;


// The 16-bit samples of a mono 16-bit PCM WAV file that sox wrote (a plain 44-byte header).
std::vector<int16_t> wav_samples(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    if (bytes.size() < 44) return out;
    out.resize((bytes.size() - 44) / 2);
    std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
}

TEST(LiveDictation, SpeechStreamsToTheServiceAndTheFinalTextIsTypedIntoTheFocusedWindow) {
    if (std::system("command -v espeak-ng > /dev/null && command -v sox > /dev/null") != 0)
        GTEST_SKIP() << "needs espeak-ng and sox";
    tw::testing::DriverRun driver("tw-live");
    const fs::path speech = driver.dir() / "speech.wav";
    std::string make_speech = "espeak-ng -w " + (driver.dir() / "raw.wav").string() + " 'hello world' && sox " +
                              (driver.dir() / "raw.wav").string() + " -r 48000 -b 16 -c 1 -t wavpcm " + speech.string() +
                              " pad 0 2";
    ASSERT_EQ(std::system(make_speech.c_str()), 0);

    // The microphone is fed by hand: 20 buffers of 100 ms at 48 kHz, each 5 audio frames at 16 kHz. The final
    // text comes once the service has every frame, so when it has arrived nothing is left to send.
    constexpr size_t kBuffers = 20, kBufferFrames = 4800, kAudioFrames = kBuffers * kBufferFrames / 3 / 320;
    tw::fakes::LiveServerOptions options;
    options.script.on_auth({tw::fakes::send_text(tw::fakes::ready_message())})
        .after_binary_frames(20, {tw::fakes::send_text(tw::fakes::partial_message("hello"))})
        .after_binary_frames(40, {tw::fakes::send_text(tw::fakes::partial_message("hello wor"))})
        .after_binary_frames(kAudioFrames, {tw::fakes::send_text(tw::fakes::final_message("hello world"))});
    auto started = tw::fakes::LiveServer::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    ASSERT_TRUE(server.write_ca_pem(driver.dir() / "ca.pem"));
    driver.with_env("SSL_CERT_FILE=" + (driver.dir() / "ca.pem").string()).with_env("TALLOWICK_API_WS=" + server.url());
    const json start = {{"cmd", "dictate_stream_start"}, {"args", {{"token", "secret-token-7"}}}};
    std::vector<json> script = {start};
    for (size_t i = 0; i < kBuffers; ++i)
        script.push_back({{"feed_microphone", {{"frames", kBufferFrames}, {"streams", 1}}}});
    script.push_back({{"wait_event", {{"event", "dictate-live://result"}, {"count", 3}}}});
    script.push_back(start);
    script.push_back({{"cmd", "dictate_stream_stop"}});
    script.push_back({{"cmd", "dictate_type_text"}, {"args", {{"text", "hello world"}}}});
    script.push_back({{"window_text", {{"title", "Notes - Editor"}}}});
    auto lines = driver.run(R"({
      "windows": [{"title": "Notes - Editor", "process": "notepad.exe", "pid": 4242, "focused": true}],
      "microphone": {"source": {"wav": "speech.wav"}, "pacing": "manual"}
    })",
                            script);
    std::vector<json> answers, results, hud_results;
    for (const json& j : lines) {
        if (!j.contains("event"))
            answers.push_back(j);
        else if (j["event"] == "dictate-live://result" && j["window"] == "main")
            results.push_back(j["payload"]);
        else if (j["event"] == "dictate-live://result" && j["window"] == "dictate-hud")
            hud_results.push_back(j["payload"]);
        else
            ADD_FAILURE() << "unexpected event: " << j.dump();
    }
    ASSERT_EQ(answers.size(), kBuffers + 6) << json(answers).dump();
    EXPECT_EQ(answers[0], json::parse(R"({"ok":null})"));
    for (size_t i = 1; i <= kBuffers; ++i) EXPECT_EQ(answers[i], json::parse(R"({"ok":1})")) << i;
    const json* rest = &answers[kBuffers + 1];
    EXPECT_EQ(rest[0], json::parse(R"({"ok":null})"));  // all three results arrived
    EXPECT_EQ(rest[1], json::parse(R"({"err":"A dictation session is already running"})"));
    EXPECT_EQ(rest[2], json::parse(R"({"ok":null})"));
    EXPECT_EQ(rest[3]["ok"]["typed"], true);
    EXPECT_TRUE(rest[3]["ok"]["error"].is_null());
    EXPECT_EQ(rest[4], json::parse(R"({"ok":"hello world"})"));
    EXPECT_EQ(json(results), json::parse(R"([{"text":"hello","isFinal":false},{"text":"hello wor","isFinal":false},
                                            {"text":"hello world","isFinal":true}])"));
    EXPECT_EQ(hud_results, results);  // every window hears them

    // What the service saw: the auth frame, masked binary frames of 320 samples, the close request, a Close.
    auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    const auto& c = connections[0];
    ASSERT_TRUE(c.auth);
    EXPECT_EQ(json::parse(*c.auth), json::parse(R"({"type":"auth","token":"secret-token-7"})"));
    auto texts = c.frames_of(Opcode::text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(json::parse(texts[1].payload), json::parse(R"({"type":"close"})"));
    EXPECT_EQ(c.frames.back().opcode, Opcode::close);
    std::string pcm;
    for (const auto& frame : c.frames_of(Opcode::binary)) {
        EXPECT_TRUE(frame.masked);
        EXPECT_EQ(frame.length, 640u);
        pcm += frame.payload;
    }
    // Every sample fed, at 16 kHz.
    const size_t sent = pcm.size() / 2;
    EXPECT_EQ(sent, kAudioFrames * 320);

    // Each sample sent is every third microphone sample at 48 kHz, scaled to 16 bits toward zero.
    const auto source = wav_samples(speech);
    ASSERT_GT(source.size(), 3 * sent);
    size_t mismatches = 0, loud = 0;
    for (size_t k = 0; k < sent; ++k) {
        int16_t got;
        std::memcpy(&got, pcm.data() + 2 * k, 2);
        auto want = static_cast<int16_t>(static_cast<float>(source[3 * k]) / 32768.0f * 32767.0f);
        if (got != want) ++mismatches;
        if (want > 1000 || want < -1000) ++loud;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(loud, 1000u);  // the speech itself, not only silence

    // The token never reaches the log.
    EXPECT_EQ(driver.log().find("secret-token-7"), std::string::npos);
}

}  // namespace
