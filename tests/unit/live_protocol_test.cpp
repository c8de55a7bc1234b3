// The live-dictation protocol's pure parts: 16 kHz PCM frames, the auth frame and close request, the strict
// decoder of the service's messages, what each message asks of the session, and the two events' payloads.
#include "dictate/live_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/test_app.hpp"

namespace tw::dictate {
namespace {

std::string bytes(std::initializer_list<int> b) {
    std::string out;
    for (int v : b) out += static_cast<char>(v);
    return out;
}

TEST(LiveProtocol, SamplesBecomeClampedSixteenBitLittleEndianScaledBy32767) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> in;
        std::string out;
    } cases[] = {
        {{1.0f}, bytes({0xff, 0x7f})},
        {{-1.0f}, bytes({0x01, 0x80})},  // -32767: -32768 is never produced
        {{0.5f}, bytes({0xff, 0x3f})},   // 16383.5 truncates toward zero
        {{-0.5f}, bytes({0x01, 0xc0})},
        {{2.0f}, bytes({0xff, 0x7f})},
        {{-3.0f}, bytes({0x01, 0x80})},
        {{kInf}, bytes({0xff, 0x7f})},
        {{-kInf}, bytes({0x01, 0x80})},
        {{0.0f}, bytes({0x00, 0x00})},
        {{-0.0f}, bytes({0x00, 0x00})},
        {{kNan}, bytes({0x00, 0x00})},
        {{1e-5f}, bytes({0x00, 0x00})},
        {{0.25f, -0.25f, 1.0f}, bytes({0xff, 0x1f, 0x01, 0xe0, 0xff, 0x7f})},  // in time order
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(f32_to_pcm16_le(c.in), c.out);
    }
    EXPECT_EQ(f32_to_pcm16_le(std::vector<float>(kLiveFrameSamples, 0.1f)).size(), 640u);
}

TEST(LiveProtocol, TheFrameBufferSendsWholeFramesInOrderAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::vector<size_t> pushes;
        std::vector<size_t> frames;   // after each push
        std::vector<size_t> pending;  // after each push
    } cases[] = {
        {"100 waiting, then 600: two frames, 60 left", {100, 600}, {0, 2}, {100, 60}},
        {"100 waiting, then 219: nothing, 319 left", {100, 219}, {0, 0}, {100, 319}},
        {"exactly one frame", {320}, {1}, {0}},
        {"nothing", {0}, {0}, {0}},
        {"one sample completes a frame", {319, 1, 961}, {0, 1, 3}, {319, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveFrameBuffer buffer;
        std::vector<float> all;
        std::string sent;
        for (size_t i = 0; i < c.pushes.size(); ++i) {
            std::vector<float> chunk(c.pushes[i]);
            for (size_t k = 0; k < chunk.size(); ++k)  // a saw-tooth, so every frame differs
                chunk[k] = static_cast<float>(static_cast<int>((all.size() + k) % 199) - 99) / 100.0f;
            all.insert(all.end(), chunk.begin(), chunk.end());
            auto frames = buffer.push(chunk);
            EXPECT_EQ(frames.size(), c.frames[i]);
            for (const auto& f : frames) {
                EXPECT_EQ(f.size(), kLiveFrameBytes);
                sent += f;
            }
            EXPECT_EQ(buffer.pending(), c.pending[i]);
        }
        EXPECT_EQ(sent, f32_to_pcm16_le(std::span(all).first(sent.size() / 2)));
    }
}

TEST(LiveProtocol, TheAuthFrameHoldsTheTokenUnchangedBeforeTheType) {
    struct Case {
        std::string token;
        std::string frame;
    } cases[] = {
        {"tok-123", R"({"token":"tok-123","type":"auth"})"},
        {"", R"({"token":"","type":"auth"})"},
        {" padded ", R"({"token":" padded ","type":"auth"})"},
        {"a\"b\\c", R"({"token":"a\"b\\c","type":"auth"})"},
        {"t\n\x01\x1f", R"({"token":"t\n\u0001\u001f","type":"auth"})"},
        {"caf\xc3\xa9/\x7f", "{\"token\":\"caf\xc3\xa9/\x7f\",\"type\":\"auth\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(live_auth_frame(c.token), c.frame);
    }
    EXPECT_EQ(live_auth_frame("abcd").size(), 26u + 4u);
    EXPECT_EQ(kLiveCloseRequest, R"({"type":"close"})");
    EXPECT_EQ(kLiveCloseRequest.size(), 16u);
}

TEST(LiveProtocol, TheServiceMessagesThatDecode) {
    struct Case {
        const char* text;
        ServerMessage message;
    } cases[] = {
        {R"({"type":"partial","text":"he"})", LivePartial{"he"}},
        {R"({"text":"done","type":"final"})", LiveFinal{"done"}},
        {R"({"type":"partial","text":""})", LivePartial{""}},
        {R"({"type":"final","text":" spaced ","message":5})", LiveFinal{" spaced "}},
        {R"({"type":"ready","session":{"id":[1,{"a":1,"a":2}]}})", LiveReady{}},
        {R"({"type":"ready","text":1,"text":2})", LiveReady{}},
        {R"({"type":"partial","text":"x","extra":1,"extra":2})", LivePartial{"x"}},
        {R"({"type":"daily_limit_reached","text":null})", LiveDailyLimitReached{}},
        {" \t\r\n{\"type\":\"session_limit\"}\n\t \r", LiveSessionLimit{}},
        {R"({"type":"error","message":"quota"})", LiveServerError{"quota", false}},
        {R"({"recoverable":true,"message":"later","type":"error"})", LiveServerError{"later", true}},
        {R"({"type":"final","text":"caf\u00e9 \ud83d\ude00"})", LiveFinal{"caf\xc3\xa9 \xf0\x9f\x98\x80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto m = decode_server_message(c.text);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(*m, c.message);
    }
}

TEST(LiveProtocol, TheServiceMessagesThatDoNot) {
    const char* cases[] = {
        R"({"type":"partial"})",
        R"({"type":"partial","text":null})",
        R"({"type":"final","text":7})",
        R"({"type":"Partial","text":"x"})",
        R"({"type":"partial","text":"a","text":"b"})",
        R"({"type":"ready","type":"ready"})",
        R"({"type":"ready","type":"final","text":"x"})",
        R"({"text":"x"})",
        R"({"type":5})",
        R"({"type":null})",
        R"({"type":"hello"})",
        R"({"type":"error","recoverable":true})",
        R"({"type":"error","message":"m","recoverable":"yes"})",
        R"({"type":"error","message":"m","recoverable":null})",
        R"({"type":"error","message":"m","message":"n"})",
        R"({"type":"error","message":"m","recoverable":true,"recoverable":true})",
        R"({"type":"ready"} x)",
        R"({"type":"ready"}{})",
        R"({"type":"ready"}//)",
        R"(["partial","x"])",
        R"("ready")",
        "5",
        "true",
        "null",
        "",
        "   ",
        R"({"type":"ready")",
        "{\"type\":\"partial\",\"text\":\"\xff\"}",
        // A byte-order mark is not white space, wherever it stands.
        "\xEF\xBB\xBF{\"type\":\"ready\"}",
        "\xEF\xBB\xBF\xEF\xBB\xBF{\"type\":\"ready\"}",
        " \xEF\xBB\xBF{\"type\":\"ready\"}",
        "{\"type\":\"ready\"}\xEF\xBB\xBF",
        "\xEF\xBB\xBF",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_server_message(text));
    }
}

TEST(LiveProtocol, AMessageNestedTooDeepIsRefusedWithTheReason) {
    auto deep = decode_server_message(R"({"type":"partial","text":)" + std::string(100000, '[') + "}");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "JSON nested deeper than 128 levels");
}

TEST(LiveProtocol, AMessageOverTheSizeLimitIsRefusedWithoutBeingRead) {
    std::string at_limit = R"({"type":"ready"})";
    at_limit.resize(kMaxServerMessageBytes, ' ');
    EXPECT_TRUE(decode_server_message(at_limit));
    auto over = decode_server_message(at_limit + " ");
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().find(std::to_string(kMaxServerMessageBytes + 1) + " bytes"), std::string::npos)
        << over.error();
}

TEST(LiveProtocol, EachMessageAsksForNothingAResultOrAnErrorThatEndsTheSession) {
    struct Case {
        const char* name;
        ServerMessage message;
        std::string result;  // the result event's payload, or empty
        std::string error;   // the error event's payload, or empty
    } cases[] = {
        {"ready", LiveReady{}, "", ""},
        {"partial", LivePartial{"hel"}, R"({"text":"hel","isFinal":false})", ""},
        {"empty partial", LivePartial{""}, R"({"text":"","isFinal":false})", ""},
        {"final, quoted and non-ASCII", LiveFinal{"say \"hi\" \xe2\x80\x94 caf\xc3\xa9 "},
         "{\"text\":\"say \\\"hi\\\" \xe2\x80\x94 caf\xc3\xa9 \",\"isFinal\":true}", ""},
        {"daily limit", LiveDailyLimitReached{}, "", R"({"reason":"daily_limit_reached"})"},
        {"session limit", LiveSessionLimit{}, "", R"({"reason":"session_limit"})"},
        {"error, recoverable or not", LiveServerError{"busy \"now\"", true}, "",
         R"({"reason":"unknown","message":"busy \"now\""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveReaction r = live_reaction(c.message);
        auto* result = std::get_if<LiveResultPayload>(&r);
        auto* error = std::get_if<LiveErrorPayload>(&r);
        EXPECT_EQ(result ? json::encode(*result) : "", c.result);
        EXPECT_EQ(error ? encode_live_error(*error) : "", c.error);
    }
    EXPECT_EQ(encode_live_error(LiveErrorPayload::network("connection timed out")),
              R"({"reason":"network","message":"connection timed out"})");
    EXPECT_EQ(encode_live_error(LiveErrorPayload::unknown("")), R"({"reason":"unknown","message":""})");
}

TEST(LiveProtocol, BothEventsReachEveryWindow) {
    tw::testing::TestApp app;
    emit_live_result(app.handle(), "hello", true);
    emit_live_error(app.handle(), LiveErrorPayload::session_limit());
    app.on_loop([] {});

    std::vector<tw::testing::DeliveredEvent> got;
    for (const auto& e : app.events())
        if (e.event.rfind("dictate-live://", 0) == 0) got.push_back(e);
    std::vector<tw::testing::DeliveredEvent> want;
    for (const auto& w : app.handle().windows()) {
        want.push_back({w.label(), kLiveResultEvent, R"({"text":"hello","isFinal":true})"});
        want.push_back({w.label(), kLiveErrorEvent, R"({"reason":"session_limit"})"});
    }
    ASSERT_GE(want.size(), 4u);  // the main window and the HUD at least
    auto order = [](const auto& a, const auto& b) {
        return std::tie(a.window, a.event) < std::tie(b.window, b.event);
    };
    std::sort(got.begin(), got.end(), order);
    std::sort(want.begin(), want.end(), order);
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tw::dictate
