// Live dictation end to end: the commands start a session against the stand-in service (its CA trusted
// through SSL_CERT_FILE), the simulated microphone is fed by hand, and what the service saw and the events
// the windows received are compared.
#include "dictate/live_stream.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictate/capture.hpp"
#include "dictate/live_protocol.hpp"
#include "fakes/live_server.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace tw::dictate {
namespace {

namespace fs = std::filesystem;
using fakes::Connection;
using fakes::LiveServer;
using fakes::LiveServerOptions;
using fakes::Opcode;
using tw::testing::Answer;
using tw::testing::eventually;
using tw::testing::TestApp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;
// What the stalled service's socket holds unread once it is full (its receive buffer is set to 4096 bytes).
constexpr size_t kStalledBytes = 2048;

platform::sim::World manual_world() {
    platform::sim::World w = platform::sim::default_world();
    platform::sim::MicrophoneSettings s;
    s.config = {1, 16000, platform::SampleFormat::F32};
    s.source = platform::sim::MicSource::tone(440, 0.5);
    s.pacing = platform::sim::Pacing::Manual;
    EXPECT_TRUE(w.audio->microphone()->configure(s));
    return w;
}

bool capturing() {
    auto g = capture_state().lock();
    return g && (*g)->capturing;
}

bool has_live_sink() {
    auto g = capture_state().lock();
    return g && (*g)->live_sink.has_value();
}

class LiveStream : public ::testing::Test {
  protected:
    void TearDown() override {
        EXPECT_EQ(app.call("dictate_stream_stop"), (Answer{true, "null"}));
        (void)stop_capture();
        unsetenv("TALLOWICK_API_WS");
        unsetenv("SSL_CERT_FILE");
        std::error_code ignored;
        fs::remove(ca_file, ignored);
    }

    void serve(LiveServerOptions options) {
        auto started = LiveServer::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        ASSERT_TRUE(server->write_ca_pem(ca_file));
        setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
        setenv("TALLOWICK_API_WS", server->url().c_str(), 1);
    }

    Answer start(const std::string& token = "tok-1") {
        return app.call("dictate_stream_start", R"({"token":")" + token + R"("})");
    }

    // The live events of the main window, in order.
    std::vector<std::pair<std::string, std::string>> live_events() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : app.events())
            if (e.window == "main" && (e.event == kLiveResultEvent || e.event == kLiveErrorEvent))
                out.emplace_back(e.event, e.payload);
        return out;
    }

    bool first_connection(const std::function<bool(const Connection&)>& done) {
        return server->wait_until([&](const std::vector<Connection>& c) { return !c.empty() && done(c[0]); },
                                  kWait);
    }

    platform::sim::SimMicrophone& mic() { return *app.world().audio->microphone(); }
    // The session's capture plays, so what the microphone is fed goes to the session.
    bool playing() { return mic().playing_streams() == 1; }

    // The session, ended on its own, is still registered; stop ends its thread, so every event it emitted
    // has been delivered when this returns.
    void expect_still_registered_then_stop() {
        EXPECT_EQ(start(), (Answer{false, R"("A dictation session is already running")"}));
        EXPECT_EQ(app.call("dictate_stream_stop"), (Answer{true, "null"}));
    }

    TestApp app{manual_world()};
    std::unique_ptr<LiveServer> server;
    fs::path ca_file = fs::temp_directory_path() / ("tw-live-ca-" + std::to_string(getpid()) + ".pem");
};

TEST_F(LiveStream, StreamsAudioAndForwardsResultsThenClosesInOrderOnStop) {
    LiveServerOptions options;
    options.script
        .on_auth({fakes::send_text(fakes::ready_message()), fakes::send_text(fakes::partial_message(""))})
        .after_binary_frames(
            2, {fakes::send_text("not json"), fakes::send_text(fakes::final_message(" hello "))});
    serve(std::move(options));

    ASSERT_EQ(start(), (Answer{true, "null"}));
    ASSERT_TRUE(first_connection([](const Connection& c) { return c.auth.has_value(); }));
    ASSERT_TRUE(eventually([&] { return playing(); }));
    EXPECT_EQ(mic().feed(700), 1u);  // two whole frames; 60 samples wait for the next chunk

    ASSERT_TRUE(eventually([&] { return live_events().size() >= 2; })) << [&] {
        std::string out;
        for (const auto& [event, payload] : live_events()) out += event + " " + payload + "\n";
        auto conns = server->connections();
        for (const auto& f : conns.at(0).frames)
            out += std::to_string(static_cast<int>(f.opcode)) + ":" + std::to_string(f.payload.size()) + " ";
        return out;
    }();
    EXPECT_EQ(start(), (Answer{false, R"("A dictation session is already running")"}));
    EXPECT_EQ(app.call("dictate_stream_stop"), (Answer{true, "null"}));
    EXPECT_FALSE(capturing());
    EXPECT_FALSE(has_live_sink());

    using E = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(live_events(), (E{{kLiveResultEvent, R"({"text":"","isFinal":false})"},
                                {kLiveResultEvent, R"({"text":" hello ","isFinal":true})"}}));

    ASSERT_TRUE(first_connection([](const Connection& c) { return c.count(Opcode::close) > 0; }));
    Connection c = server->connections().at(0);
    EXPECT_EQ(c.target, "/ws/dictate");
    EXPECT_EQ(*c.auth, live_auth_frame("tok-1"));
    ASSERT_GE(c.frames.size(), 5u);
    EXPECT_EQ(c.frames.front().payload, live_auth_frame("tok-1"));
    auto binary = c.frames_of(Opcode::binary);
    ASSERT_EQ(binary.size(), 2u);
    for (const auto& f : binary) EXPECT_EQ(f.payload.size(), kLiveFrameBytes);
    const auto& close_request = c.frames[c.frames.size() - 2];
    EXPECT_EQ(close_request.opcode, Opcode::text);
    EXPECT_EQ(close_request.payload, kLiveCloseRequest);
    EXPECT_EQ(c.frames.back().opcode, Opcode::close);
    EXPECT_EQ(c.frames.back().payload, "");
    for (const auto& f : c.frames) EXPECT_TRUE(f.masked);
}

TEST_F(LiveStream, AnOpeningThatStallsGivesOneNetworkErrorAndStaysRegisteredUntilStop) {
    LiveServerOptions options;
    options.answer_upgrade = false;
    serve(std::move(options));

    auto begun = Clock::now();
    ASSERT_EQ(start(), (Answer{true, "null"}));
    ASSERT_TRUE(eventually([&] { return !live_events().empty(); }));
    EXPECT_GE(Clock::now() - begun, 1900ms);
    expect_still_registered_then_stop();
    using E = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(live_events(),
              (E{{kLiveErrorEvent, R"({"reason":"network","message":"connection timed out"})"}}));
    EXPECT_FALSE(capturing());
    EXPECT_FALSE(has_live_sink());
    EXPECT_EQ(app.call("dictate_stream_stop"), (Answer{true, "null"}));
}

TEST_F(LiveStream, AnUpgradeNamingASubprotocolNotOfferedIsRefusedBeforeTheTokenIsSent) {
    LiveServerOptions options;
    options.subprotocol = "dictation.v1";
    serve(std::move(options));

    ASSERT_EQ(start(), (Answer{true, "null"}));
    ASSERT_TRUE(eventually([&] { return !live_events().empty(); }));
    expect_still_registered_then_stop();
    auto events = live_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, kLiveErrorEvent);
    EXPECT_NE(events[0].second.find(R"("reason":"network")"), std::string::npos);
    EXPECT_NE(events[0].second.find("subprotocol that was not offered"), std::string::npos) << events[0].second;
    EXPECT_FALSE(capturing());
    for (const auto& c : server->connections()) EXPECT_FALSE(c.auth.has_value());
}

TEST_F(LiveStream, ServiceEndingsGiveOneEventAndRunTheEndSteps) {
    struct Case {
        const char* name;
        std::string message;
        const char* payload;
    };
    const std::vector<Case> cases = {
        {"session limit", fakes::session_limit_message(), R"({"reason":"session_limit"})"},
        {"daily limit", fakes::daily_limit_message(), R"({"reason":"daily_limit_reached"})"},
        {"recoverable error", fakes::error_message("busy", true), R"({"reason":"unknown","message":"busy"})"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LiveServerOptions options;
        options.script.on_auth({fakes::pause_for(100ms), fakes::send_text(k.message),
                                fakes::send_text(fakes::partial_message("late"))});
        serve(std::move(options));
        app.on_loop([] {});
        const size_t before = live_events().size();

        ASSERT_EQ(start(), (Answer{true, "null"}));
        ASSERT_TRUE(first_connection([](const Connection& c) { return c.count(Opcode::close) > 0; }));
        ASSERT_TRUE(eventually([] { return !capturing(); }));
        expect_still_registered_then_stop();
        auto events = live_events();
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back(), std::make_pair(std::string(kLiveErrorEvent), std::string(k.payload)));
        EXPECT_FALSE(has_live_sink());
        // No close request after a service ending: auth, then the Close frame.
        EXPECT_EQ(server->connections().at(0).count(Opcode::text), 1u);
        server.reset();
    }
}

TEST_F(LiveStream, AServiceCloseLeftOpenEndsTheSessionAtOnceWithoutAnEvent) {
    LiveServerOptions options;
    options.answer_close = false;  // the service sends its Close and then neither answers nor hangs up
    options.script.on_auth({fakes::send_close(1000, "done")});
    serve(std::move(options));

    ASSERT_EQ(start(), (Answer{true, "null"}));
    // The client's answering Close: the session has streamed and received the service's Close.
    ASSERT_TRUE(first_connection([](const Connection& c) { return c.count(Opcode::close) > 0; }));
    (void)mic().feed(700);  // audio that arrives as the session ends is not sent
    ASSERT_TRUE(eventually([] { return !capturing(); }));
    EXPECT_FALSE(has_live_sink());
    // The socket is closed from this side, the service having left the connection open.
    ASSERT_TRUE(first_connection([](const Connection& c) { return c.ended; }));
    EXPECT_EQ(server->connections().at(0).end_reason, "the client closed the connection");

    expect_still_registered_then_stop();
    EXPECT_TRUE(live_events().empty());
    Connection c = server->connections().at(0);
    EXPECT_EQ(c.count(Opcode::binary), 0u);
    EXPECT_EQ(c.count(Opcode::text), 1u);  // the auth frame; no close request
    EXPECT_EQ(c.count(Opcode::close), 1u);
}

TEST_F(LiveStream, TheServiceIsReachedOverTls12Or13AndRefusedBelow) {
    using fakes::TlsVersion;
    struct Case {
        const char* name;
        std::optional<TlsVersion> min, max;
        const char* negotiated;  // nullptr: refused
    };
    const Case cases[] = {
        {"a server that offers 1.3 only", TlsVersion::v1_3, TlsVersion::v1_3, "TLSv1.3"},
        {"a server that offers 1.2 only", TlsVersion::v1_2, TlsVersion::v1_2, "TLSv1.2"},
        {"a server that offers up to 1.3", std::nullopt, std::nullopt, "TLSv1.3"},
        {"a server that offers up to 1.1", std::nullopt, TlsVersion::v1_1, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LiveServerOptions options;
        options.tls_min = k.min;
        options.tls_max = k.max;
        serve(std::move(options));
        const size_t before = live_events().size();

        ASSERT_EQ(start(), (Answer{true, "null"}));
        if (k.negotiated) {
            ASSERT_TRUE(first_connection([](const Connection& c) { return c.auth.has_value(); }));
            ASSERT_TRUE(eventually([&] { return playing(); }));
            EXPECT_EQ(server->connections().at(0).tls_version, k.negotiated);
            EXPECT_EQ(app.call("dictate_stream_stop"), (Answer{true, "null"}));
            EXPECT_EQ(live_events().size(), before);
        } else {
            ASSERT_TRUE(eventually([&] { return live_events().size() > before; }));
            expect_still_registered_then_stop();
            auto events = live_events();
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.back().second.rfind(R"({"reason":"network","message":"the TLS handshake with )", 0),
                      0u)
                << events.back().second;
            ASSERT_TRUE(first_connection([](const Connection& c) { return c.ended; }));
            EXPECT_FALSE(server->connections().at(0).tls_established);
            EXPECT_FALSE(server->connections().at(0).auth.has_value());
        }
        EXPECT_FALSE(capturing());
        server.reset();
    }
}

TEST_F(LiveStream, AUrlFromTheEnvironmentThatIsNotUtf8IsNotUsed) {
    struct Case {
        const char* name;
        std::string value;
        bool used;
    };
    const Case cases[] = {
        {"ASCII", "wss://127.0.0.1:1/ws/dictate", true},
        {"UTF-8 beyond ASCII", "wss://d\xc3\xa9mo.invalid/ws/dictate", true},
        {"a stray continuation byte", "wss://127.0.0.1:1/ws/\x80" "dictate", false},
        {"a truncated sequence", "wss://127.0.0.1:1/ws/dictate\xe2\x82", false},
        {"an overlong slash", "wss://127.0.0.1:1\xc0\xafws/dictate", false},
        {"Latin-1", "wss://d\xe9mo.invalid/ws/dictate", false},
        {"an encoded surrogate", "wss://127.0.0.1:1/\xed\xa0\x80", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        setenv("TALLOWICK_API_WS", k.value.c_str(), 1);
        EXPECT_EQ(choose_live_url(), k.used ? k.value : default_live_url());
    }
}

TEST_F(LiveStream, AnEmptyUrlFromTheEnvironmentIsUsedAsItIsAndFails) {
    EXPECT_EQ(default_live_url().rfind("wss://", 0), 0u);
    EXPECT_TRUE(default_live_url().ends_with("/ws/dictate"));
    setenv("TALLOWICK_API_WS", "", 1);
    EXPECT_EQ(choose_live_url(), "");

    ASSERT_EQ(start(), (Answer{true, "null"}));
    ASSERT_TRUE(eventually([&] { return !live_events().empty(); }));
    expect_still_registered_then_stop();
    auto events = live_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, kLiveErrorEvent);
    EXPECT_EQ(events[0].second.rfind(R"({"reason":"network","message":")", 0), 0u) << events[0].second;
    EXPECT_FALSE(capturing());
}

TEST_F(LiveStream, AStartDuringLocalDictationFailsAndLeavesTheLocalCaptureAlone) {
    serve({});
    ASSERT_TRUE(start_capture(*app.handle().platform().audio));

    ASSERT_EQ(start(), (Answer{true, "null"}));
    ASSERT_TRUE(eventually([&] { return !live_events().empty(); }));
    expect_still_registered_then_stop();
    using E = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(live_events(),
              (E{{kLiveErrorEvent, R"({"reason":"unknown","message":"Audio capture already running"})"}}));
    EXPECT_TRUE(capturing());
    EXPECT_FALSE(has_live_sink());
    EXPECT_EQ(mic().playing_streams(), 1u);
}

TEST_F(LiveStream, ALateEndDoesNotStopACaptureThatAnotherDictationTookOver) {
    serve({});
    ASSERT_EQ(start(), (Answer{true, "null"}));
    ASSERT_TRUE(first_connection([](const Connection& c) { return c.auth.has_value(); }));
    ASSERT_TRUE(eventually([&] { return playing(); }));

    ASSERT_TRUE(stop_capture());                                 // a cancel from elsewhere
    ASSERT_TRUE(start_capture(*app.handle().platform().audio));  // and a local dictation after it
    EXPECT_EQ(app.call("dictate_stream_stop"), (Answer{true, "null"}));
    EXPECT_TRUE(capturing());
    EXPECT_EQ(mic().playing_streams(), 1u);
}

TEST_F(LiveStream, StopReturnsInBoundedTimeAgainstAStalledService) {
    LiveServerOptions options;
    options.receive_buffer_bytes = 4096;
    options.script.on_auth({fakes::stop_reading()});
    serve(std::move(options));

    ASSERT_EQ(start(), (Answer{true, "null"}));
    ASSERT_TRUE(first_connection([](const Connection& c) { return c.auth.has_value(); }));
    ASSERT_TRUE(eventually([&] { return playing(); }));
    for (int i = 0; i < 300; ++i) mic().feed(16000);  // 300 s of audio, far more than the socket buffers hold
    // The service's socket is full: the session's sends back up behind it.
    ASSERT_TRUE(eventually([&] { return server->unread_bytes(0).value_or(0) >= kStalledBytes; }));

    auto begun = Clock::now();
    EXPECT_EQ(app.call("dictate_stream_stop"), (Answer{true, "null"}));
    EXPECT_LT(Clock::now() - begun, 6s);
    EXPECT_FALSE(capturing());
}

}  // namespace
}  // namespace tw::dictate
