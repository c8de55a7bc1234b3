// The stand-in for the live-dictation endpoint, seen from a verifying Beast WebSocket client over TLS and
// from a hand-written client that puts raw frames on the wire.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <filesystem>
#include <optional>

#include "fakes/live_server.hpp"
#include "fakes/test_pki.hpp"
#include "support/scoped_env.hpp"

namespace tw::fakes {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;
const std::string kAuth = R"({"token":"tok-123","type":"auth"})";
const std::string kCloseRequest = R"({"type":"close"})";

std::unique_ptr<LiveServer> start_server(LiveServerOptions options = {}) {
    auto server = LiveServer::start(std::move(options));
    if (!server) ADD_FAILURE() << server.error();
    return server ? std::move(*server) : nullptr;
}

// 320 samples of 16-bit PCM, low byte first: a ramp, so that every byte position differs.
std::string audio_frame() {
    std::string out;
    for (int i = 0; i < 320; ++i) {
        auto sample = static_cast<uint16_t>(static_cast<int16_t>(i * 97 - 15000));
        out.push_back(static_cast<char>(sample & 0xFF));
        out.push_back(static_cast<char>(sample >> 8));
    }
    return out;
}

// Runs asynchronous operations on the context until the one started here completes or the deadline
// passes; then the socket is closed and the operation's end collected, reported as timed_out.
template <class Start>
error_code run_until(net::io_context& ioc, tcp::socket& socket, Clock::time_point deadline, Start start) {
    std::optional<error_code> out;
    start([&out](error_code ec, auto&&...) { out = ec; });
    ioc.restart();
    while (!out && ioc.run_one_until(deadline) > 0) {
    }
    if (out) return *out;
    error_code ignored;
    socket.close(ignored);
    ioc.restart();
    while (!out && ioc.run_one() > 0) {
    }
    return net::error::timed_out;
}

// A client context that verifies the server against the given CA certificates only.
ssl::context trusting(const std::vector<std::string>& ca_pems) {
    ssl::context ctx(ssl::context::tls_client);
    for (const auto& pem : ca_pems) ctx.add_certificate_authority(net::buffer(pem));
    ctx.set_verify_mode(ssl::verify_peer);
    return ctx;
}

// A verifying WebSocket client over TLS, every operation bounded in time.
class Client {
  public:
    explicit Client(ssl::context& tls) : ws_(ioc_, tls) {
        ws_.auto_fragment(false);
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) pings_.emplace_back(payload);
        });
    }

    // TCP to 127.0.0.1, TLS with the certificate checked for verify_host, then the upgrade: all within
    // the limit.
    error_code open(uint16_t port, std::string_view target, std::chrono::milliseconds limit = kWait,
                    std::string verify_host = "127.0.0.1") {
        auto deadline = Clock::now() + limit;
        auto& tls = ws_.next_layer();
        tls.set_verify_mode(ssl::verify_peer);
        tls.set_verify_callback(ssl::host_name_verification(verify_host));
        error_code ec = run(deadline, [&](auto done) {
            socket().async_connect({net::ip::make_address_v4("127.0.0.1"), port}, done);
        });
        if (ec) return ec;
        socket().set_option(tcp::no_delay(true));
        if (send_buffer_) socket().set_option(net::socket_base::send_buffer_size(*send_buffer_));
        ec = run(deadline, [&](auto done) { tls.async_handshake(ssl::stream_base::client, done); });
        if (ec) return ec;
        host_ = "127.0.0.1:" + std::to_string(port);
        return run(deadline, [&](auto done) { ws_.async_handshake(host_, target, done); });
    }

    error_code send(std::string_view payload, bool text, std::chrono::milliseconds limit = kWait) {
        ws_.text(text);
        return run(Clock::now() + limit,
                   [&](auto done) { ws_.async_write(net::buffer(payload.data(), payload.size()), done); });
    }

    struct Message {
        error_code ec;
        std::string data;
        bool text = false;
    };
    Message receive(std::chrono::milliseconds limit = kWait) {
        beast::flat_buffer in;
        Message m;
        m.ec = run(Clock::now() + limit, [&](auto done) { ws_.async_read(in, done); });
        m.data = beast::buffers_to_string(in.data());
        m.text = ws_.got_text();
        return m;
    }

    error_code close(std::chrono::milliseconds limit = kWait) {
        return run(Clock::now() + limit, [&](auto done) {
            ws_.async_close(websocket::close_reason(websocket::close_code::none), done);
        });
    }

    void limit_send_buffer(int bytes) { send_buffer_ = bytes; }
    websocket::stream<ssl::stream<tcp::socket>>& ws() { return ws_; }
    net::io_context& context() { return ioc_; }
    const std::vector<std::string>& pings() const { return pings_; }

  private:
    tcp::socket& socket() { return beast::get_lowest_layer(ws_); }

    template <class Start>
    error_code run(Clock::time_point deadline, Start start) {
        return run_until(ioc_, socket(), deadline, start);
    }

    net::io_context ioc_;
    websocket::stream<ssl::stream<tcp::socket>> ws_;
    std::string host_;
    std::optional<int> send_buffer_;
    std::vector<std::string> pings_;
};

// A client with the server's CA, already through the upgrade.
struct Connected {
    explicit Connected(const LiveServer& server) : tls(trusting({server.ca_pem()})), client(tls) {
        ec = client.open(server.port(), "/ws/dictate");
    }
    ssl::context tls;
    Client client;
    error_code ec;
};

bool first_ended(const std::vector<Connection>& cs) {
    return !cs.empty() && cs[0].ended;
}

TEST(FakeLiveServer, SendsTheScriptedMessagesAfterTheAuthFrameAndAfterBinaryFrames) {
    LiveServerOptions options;
    options.script
        .on_auth({send_text(ready_message()), send_text(partial_message("he")),
                  send_text(final_message(" hello \"you\" "))})
        .on_text("marker", {send_text("after the marker")})
        .after_binary_frames(2,
                             {send_text(error_message("overloaded", true)), send_text(error_message("bad")),
                              send_text(daily_limit_message()), send_text(session_limit_message())});
    auto server = start_server(std::move(options));
    ASSERT_TRUE(server);
    Connected c(*server);
    ASSERT_FALSE(c.ec) << c.ec.message();

    ASSERT_FALSE(c.client.send(kAuth, true));
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) {
        auto m = c.client.receive();
        ASSERT_FALSE(m.ec) << m.ec.message();
        EXPECT_TRUE(m.text);
        got.push_back(m.data);
    }
    // The second step waits for the second binary frame: the marker's answer, sent after the first one,
    // comes before it.
    ASSERT_FALSE(c.client.send(audio_frame(), false));
    ASSERT_FALSE(c.client.send("marker", true));
    ASSERT_FALSE(c.client.send(audio_frame(), false));
    for (int i = 0; i < 5; ++i) {
        auto m = c.client.receive();
        ASSERT_FALSE(m.ec) << m.ec.message();
        got.push_back(m.data);
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"({"type":"ready"})",
                       R"({"type":"partial","text":"he"})",
                       R"({"type":"final","text":" hello \"you\" "})",
                       "after the marker",
                       R"({"type":"error","message":"overloaded","recoverable":true})",
                       R"({"type":"error","message":"bad"})",
                       R"({"type":"daily_limit_reached"})",
                       R"({"type":"session_limit"})",
                   }));
}

TEST(FakeLiveServer, RecordsTheUpgradeAndEveryFrameTheClientSends) {
    auto server = start_server();
    ASSERT_TRUE(server);
    {
        Connected c(*server);
        ASSERT_FALSE(c.ec) << c.ec.message();
        ASSERT_FALSE(c.client.send(kAuth, true));
        ASSERT_FALSE(c.client.send(audio_frame(), false));
        ASSERT_FALSE(c.client.send(kCloseRequest, true));
        ASSERT_FALSE(c.client.close());
    }
    ASSERT_TRUE(server->wait_until(first_ended, kWait));
    auto cs = server->connections();
    ASSERT_EQ(cs.size(), 1u);
    const Connection& c = cs[0];
    EXPECT_TRUE(c.tls_established);
    EXPECT_EQ(c.method, "GET");
    EXPECT_EQ(c.target, "/ws/dictate");
    EXPECT_EQ(c.header("host"), "127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(c.header("SEC-WEBSOCKET-VERSION"), "13");
    EXPECT_EQ(c.header("Origin"), std::nullopt);
    EXPECT_EQ(c.answered_status, 101u);
    EXPECT_EQ(c.auth, kAuth);

    struct Expected {
        Opcode opcode;
        uint64_t length;
        std::string payload;
    };
    std::vector<Expected> expected = {{Opcode::text, kAuth.size(), kAuth},
                                      {Opcode::binary, 640, audio_frame()},
                                      {Opcode::text, 16, kCloseRequest},
                                      {Opcode::close, 0, ""}};
    ASSERT_EQ(c.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.frames[i].opcode, expected[i].opcode);
        EXPECT_TRUE(c.frames[i].fin);
        EXPECT_TRUE(c.frames[i].masked);
        EXPECT_EQ(c.frames[i].length, expected[i].length);
        EXPECT_EQ(c.frames[i].payload, expected[i].payload);
    }
    EXPECT_EQ(c.count(Opcode::binary), 1u);
    EXPECT_EQ(c.end_reason, "closed");
}

// ---- a client that writes the protocol by hand ----

std::string client_frame(uint8_t first_byte, std::string_view payload, bool masked) {
    const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
    std::string out;
    out.push_back(static_cast<char>(first_byte));
    uint8_t mask_bit = masked ? 0x80 : 0x00;
    if (payload.size() < 126) {
        out.push_back(static_cast<char>(mask_bit | payload.size()));
    } else {
        out.push_back(static_cast<char>(mask_bit | 126));
        out.push_back(static_cast<char>(payload.size() >> 8));
        out.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    if (masked) out.append(reinterpret_cast<const char*>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        out.push_back(masked ? static_cast<char>(static_cast<uint8_t>(payload[i]) ^ key[i % 4]) : payload[i]);
    return out;
}

TEST(FakeLiveServer, ReadsTheMaskBitAndAnswersTheUpgradeAndTheCloseByTheRules) {
    LiveServerOptions options;
    options.subprotocol = "dictation.v1";
    auto server = start_server(std::move(options));
    ASSERT_TRUE(server);

    net::io_context ioc;
    ssl::context tls = trusting({server->ca_pem()});
    ssl::stream<tcp::socket> stream(ioc, tls);
    stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    auto& socket = stream.next_layer();
    auto deadline = Clock::now() + kWait;
    auto run = [&](auto start) { return run_until(ioc, socket, deadline, start); };
    ASSERT_FALSE(run([&](auto done) {
        socket.async_connect({net::ip::make_address_v4("127.0.0.1"), server->port()}, done);
    }));
    ASSERT_FALSE(run([&](auto done) { stream.async_handshake(ssl::stream_base::client, done); }));

    // The key and its answer are the example of RFC 6455, section 1.3.
    std::string request =
        "GET /ws/dictate HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_FALSE(run([&](auto done) { net::async_write(stream, net::buffer(request), done); }));
    std::string in;
    ASSERT_FALSE(
        run([&](auto done) { net::async_read_until(stream, net::dynamic_buffer(in), "\r\n\r\n", done); }));
    std::string head = in.substr(0, in.find("\r\n\r\n") + 4);
    in.erase(0, head.size());
    EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nSec-WebSocket-Protocol: dictation.v1\r\n"), std::string::npos) << head;

    std::string long_text(300, 'x');
    std::string frames = client_frame(0x81, kAuth, true) + client_frame(0x82, "\x01\x02\x03\x04", false) +
                         client_frame(0x01, "par", true) + client_frame(0x80, "ted", true) +
                         client_frame(0x81, long_text, true) +
                         client_frame(0x88,
                                      "\x03\xE8"
                                      "done",
                                      true);
    ASSERT_FALSE(run([&](auto done) { net::async_write(stream, net::buffer(frames), done); }));
    // The answering Close carries the client's status code back.
    if (in.size() < 4) {
        ASSERT_FALSE(run([&](auto done) {
            net::async_read(stream, net::dynamic_buffer(in), net::transfer_at_least(4 - in.size()), done);
        }));
    }
    EXPECT_EQ(in.substr(0, 4), std::string("\x88\x02\x03\xE8", 4));
    EXPECT_FALSE(run([&](auto done) { stream.async_shutdown(done); }));

    ASSERT_TRUE(server->wait_until(first_ended, kWait));
    const Connection c = server->connections().at(0);
    struct Expected {
        Opcode opcode;
        bool fin;
        bool masked;
        std::string payload;
    };
    std::vector<Expected> expected = {{Opcode::text, true, true, kAuth},
                                      {Opcode::binary, true, false, "\x01\x02\x03\x04"},
                                      {Opcode::text, false, true, "par"},
                                      {Opcode::continuation, true, true, "ted"},
                                      {Opcode::text, true, true, long_text},
                                      {Opcode::close, true, true,
                                       "\x03\xE8"
                                       "done"}};
    ASSERT_EQ(c.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.frames[i].opcode, expected[i].opcode);
        EXPECT_EQ(c.frames[i].fin, expected[i].fin);
        EXPECT_EQ(c.frames[i].masked, expected[i].masked);
        EXPECT_EQ(c.frames[i].length, expected[i].payload.size());
        EXPECT_EQ(c.frames[i].payload, expected[i].payload);
    }
    EXPECT_EQ(c.auth, kAuth);
    EXPECT_EQ(c.end_reason, "closed");
}

// ---- the opening ----

TEST(FakeLiveServer, AnswersTheUpgradeLateOrNeverOrRefusesAnotherPath) {
    struct Case {
        const char* name;
        std::chrono::milliseconds upgrade_delay;
        bool answer_upgrade;
        const char* target;
        std::chrono::milliseconds client_limit;
        bool opens;
        bool times_out;
        unsigned answered_status;
    };
    const Case cases[] = {
        {"late answer within the client's limit", 600ms, true, "/ws/dictate", 5s, true, false, 101},
        // The client's limit covers the connection and the TLS handshake too: 2 s, so that a loaded machine
        // still sends the request before it.
        {"late answer past the client's limit", 30s, true, "/ws/dictate", 2s, false, true, 0},
        {"no answer", 0ms, false, "/ws/dictate", 2s, false, true, 0},
        {"another path", 0ms, true, "/ws/other", 5s, false, false, 404},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        LiveServerOptions options;
        options.upgrade_delay = tc.upgrade_delay;
        options.answer_upgrade = tc.answer_upgrade;
        auto server = start_server(std::move(options));
        ASSERT_TRUE(server);
        ssl::context tls = trusting({server->ca_pem()});
        Client client(tls);
        auto started = Clock::now();
        error_code ec = client.open(server->port(), tc.target, tc.client_limit);
        auto elapsed = Clock::now() - started;
        EXPECT_EQ(!ec, tc.opens) << ec.message();
        EXPECT_EQ(ec == net::error::timed_out, tc.times_out) << ec.message();
        if (tc.opens) {
            EXPECT_GE(elapsed, tc.upgrade_delay);
        }
        ASSERT_TRUE(
            server->wait_until([](const auto& cs) { return !cs.empty() && cs[0].request_received; }, kWait));
        if (tc.answered_status != 0) {
            ASSERT_TRUE(server->wait_until([](const auto& cs) { return cs[0].answered_status != 0; }, kWait));
        }
        auto c = server->connections().at(0);
        EXPECT_EQ(c.target, tc.target);
        EXPECT_EQ(c.answered_status, tc.answered_status);
    }
}

// ---- what the server starts ----

TEST(FakeLiveServer, PingsTheClientAndRecordsItsPong) {
    LiveServerOptions options;
    options.script.on_auth({send_ping("are you there"), send_text(ready_message())});
    auto server = start_server(std::move(options));
    ASSERT_TRUE(server);
    Connected c(*server);
    ASSERT_FALSE(c.ec) << c.ec.message();
    ASSERT_FALSE(c.client.send(kAuth, true));
    // The client answers the ping while it reads.
    auto m = c.client.receive();
    ASSERT_FALSE(m.ec) << m.ec.message();
    EXPECT_EQ(m.data, ready_message());
    EXPECT_EQ(c.client.pings(), std::vector<std::string>{"are you there"});
    ASSERT_TRUE(server->wait_until(
        [](const auto& cs) { return !cs.empty() && cs[0].count(Opcode::pong) == 1; }, kWait));
    auto pong = server->connections().at(0).frames_of(Opcode::pong).at(0);
    EXPECT_TRUE(pong.masked);
    EXPECT_EQ(pong.payload, "are you there");
}

TEST(FakeLiveServer, EndsTheConnectionWithACloseFrameOrByDroppingIt) {
    struct Case {
        const char* name;
        Action ending;
        bool clean_close;
        websocket::close_code code;
        std::string reason;
        std::string echoed;  // the payload of the client's answering Close
        std::string end_reason;
    };
    const Case cases[] = {
        {"Close with a code and a reason", send_close(1000, "bye"), true, websocket::close_code::normal,
         "bye", "\x03\xE8", "closed"},
        // Beast answers an empty Close with the normal status code.
        {"empty Close", send_close(std::nullopt), true, websocket::close_code::none, "", "\x03\xE8",
         "closed"},
        {"dropped connection", drop(), false, websocket::close_code::none, "", "", "dropped by the script"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        LiveServerOptions options;
        options.script.on_auth({send_text(ready_message()), tc.ending});
        auto server = start_server(std::move(options));
        ASSERT_TRUE(server);
        Connected c(*server);
        ASSERT_FALSE(c.ec) << c.ec.message();
        ASSERT_FALSE(c.client.send(kAuth, true));
        EXPECT_FALSE(c.client.receive().ec);
        auto m = c.client.receive();
        ASSERT_TRUE(server->wait_until(first_ended, kWait));
        auto conn = server->connections().at(0);
        EXPECT_EQ(conn.end_reason, tc.end_reason);
        if (tc.clean_close) {
            EXPECT_EQ(m.ec, websocket::error::closed) << m.ec.message();
            EXPECT_EQ(c.client.ws().reason().code, tc.code);
            const auto& reason = c.client.ws().reason().reason;
            EXPECT_EQ(std::string(reason.data(), reason.size()), tc.reason);
            auto closes = conn.frames_of(Opcode::close);
            ASSERT_EQ(closes.size(), 1u);
            EXPECT_TRUE(closes[0].masked);
            EXPECT_EQ(closes[0].payload, tc.echoed);
        } else {
            EXPECT_TRUE(m.ec);
            EXPECT_NE(m.ec, websocket::error::closed);
            EXPECT_EQ(conn.count(Opcode::close), 0u);
        }
    }
}

TEST(FakeLiveServer, CanLeaveTheClientsCloseUnansweredAndTheConnectionOpen) {
    LiveServerOptions options;
    options.answer_close = false;
    options.script.on_auth({send_close(1000, "bye")});
    auto server = start_server(std::move(options));
    ASSERT_TRUE(server);
    Connected c(*server);
    ASSERT_FALSE(c.ec) << c.ec.message();
    ASSERT_FALSE(c.client.send(kAuth, true));

    // The client's read takes the Close, answers it, and then waits for the end of the connection.
    beast::flat_buffer in;
    std::optional<error_code> read;
    c.client.ws().async_read(in, [&](error_code ec, size_t) { read = ec; });
    auto& ioc = c.client.context();
    auto got_close = [](const std::vector<Connection>& cs) { return cs.at(0).count(Opcode::close) > 0; };
    const auto until = Clock::now() + kWait;
    ioc.restart();
    while (!read && !server->wait_until(got_close, 0ms) && Clock::now() < until) ioc.run_for(5ms);
    ASSERT_TRUE(server->wait_until(got_close, 0ms));
    EXPECT_FALSE(read);  // no answer and no end from the server
    EXPECT_FALSE(server->connections().at(0).ended);

    // The client hangs up; only then is the connection over.
    error_code ignored;
    beast::get_lowest_layer(c.client.ws()).close(ignored);
    ioc.restart();
    while (!read && ioc.run_one_until(until) > 0) {
    }
    ASSERT_TRUE(server->wait_until(first_ended, kWait));
    auto conn = server->connections().at(0);
    EXPECT_TRUE(conn.end_reason == "the client closed the connection" ||
                conn.end_reason == "the connection ended without a TLS close")
        << conn.end_reason;
    EXPECT_EQ(conn.count(Opcode::close), 1u);
}

TEST(FakeLiveServer, OffersTheTlsVersionsItIsGiven) {
    struct Case {
        const char* name;
        std::optional<TlsVersion> min, max;
        std::string negotiated;
    };
    const Case cases[] = {
        {"up to TLS 1.1", std::nullopt, TlsVersion::v1_1, "TLSv1.1"},
        {"TLS 1.2 only", TlsVersion::v1_2, TlsVersion::v1_2, "TLSv1.2"},
        {"TLS 1.3 only", TlsVersion::v1_3, TlsVersion::v1_3, "TLSv1.3"},
        {"the defaults", std::nullopt, std::nullopt, "TLSv1.3"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        LiveServerOptions options;
        options.tls_min = tc.min;
        options.tls_max = tc.max;
        auto server = start_server(std::move(options));
        ASSERT_TRUE(server);
        // A client that accepts every version from TLS 1.0, so that the server's range alone decides.
        ssl::context tls = trusting({server->ca_pem()});
        ASSERT_EQ(SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_VERSION), 1);
        SSL_CTX_set_security_level(tls.native_handle(), 0);
        Client client(tls);
        error_code ec = client.open(server->port(), "/ws/dictate");
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(SSL_get_version(client.ws().next_layer().native_handle()), tc.negotiated);
        EXPECT_EQ(server->connections().at(0).tls_version, tc.negotiated);
    }
}

TEST(FakeLiveServer, StopsReadingUntilTheScriptResumesSoTheClientsSendsBackUp) {
    constexpr size_t kFrames = 200;  // far more than the socket buffers of both sides hold
    LiveServerOptions options;
    options.receive_buffer_bytes = 4096;
    options.script.on_auth({stop_reading(), pause_for(1500ms), resume_reading()});
    auto server = start_server(std::move(options));
    ASSERT_TRUE(server);
    ssl::context tls = trusting({server->ca_pem()});
    Client client(tls);
    client.limit_send_buffer(4096);
    ASSERT_FALSE(client.open(server->port(), "/ws/dictate"));
    ASSERT_FALSE(client.send(kAuth, true));

    const std::string frame = audio_frame();
    size_t sent = 0;
    error_code failure;
    std::function<void()> next = [&] {
        if (sent == kFrames) return;
        client.ws().async_write(net::buffer(frame), [&](error_code ec, size_t) {
            if (ec) {
                failure = ec;
                return;
            }
            ++sent;
            next();
        });
    };
    client.ws().binary(true);
    next();
    auto& ioc = client.context();
    ioc.restart();
    ioc.run_for(300ms);
    EXPECT_LT(sent, kFrames);
    EXPECT_LT(server->connections().at(0).count(Opcode::binary), kFrames);

    ioc.restart();
    auto deadline = Clock::now() + 10s;
    while (sent < kFrames && !failure && ioc.run_one_until(deadline) > 0) {
    }
    EXPECT_FALSE(failure) << failure.message();
    EXPECT_EQ(sent, kFrames);
    EXPECT_TRUE(
        server->wait_until([](const auto& cs) { return cs.at(0).count(Opcode::binary) == kFrames; }, kWait));
}

// ---- trust ----

using test::ScopedEnv;

TEST(FakeLiveServer, IsTrustedThroughItsCaAndRefusedWithoutIt) {
    auto server = start_server();
    ASSERT_TRUE(server);
    auto stranger = TestAuthority::create("Some Other CA");
    ASSERT_TRUE(stranger) << stranger.error();
    auto ca_file =
        std::filesystem::path(::testing::TempDir()) / ("live-ca-" + std::to_string(::getpid()) + ".pem");
    ASSERT_TRUE(server->write_ca_pem(ca_file));

    enum class Trust { the_ca, ssl_cert_file, another_ca };
    struct Case {
        const char* name;
        Trust trust;
        std::string verify_host;
        bool opens;
    };
    const Case cases[] = {
        {"the CA given to the client", Trust::the_ca, "127.0.0.1", true},
        {"the CA through SSL_CERT_FILE", Trust::ssl_cert_file, "localhost", true},
        {"another CA", Trust::another_ca, "127.0.0.1", false},
        {"the CA but another name", Trust::the_ca, "dictation.tallowick.example", false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::optional<ScopedEnv> env;
        ssl::context tls(ssl::context::tls_client);
        switch (tc.trust) {
            case Trust::the_ca:
                tls = trusting({server->ca_pem()});
                break;
            case Trust::ssl_cert_file:
                env.emplace("SSL_CERT_FILE", ca_file.string());
                tls.set_default_verify_paths();
                tls.set_verify_mode(ssl::verify_peer);
                break;
            case Trust::another_ca:
                tls = trusting({stranger->cert_pem()});
                break;
        }
        Client client(tls);
        error_code ec = client.open(server->port(), "/ws/dictate", kWait, tc.verify_host);
        EXPECT_EQ(!ec, tc.opens) << ec.message();
        if (!tc.opens) {
            EXPECT_EQ(ec.category(), net::error::get_ssl_category()) << ec.message();
        }
    }
    std::filesystem::remove(ca_file);
}

}  // namespace
}  // namespace tw::fakes
