// A stand-in for the service's live-dictation endpoint: a WebSocket server over TLS on 127.0.0.1 that
// follows a script and records every frame that its clients send.
//
// The server writes the WebSocket framing itself, so that it sees what a client really puts on the wire
// (the mask bit, fragmentation, control frames) and can misbehave on purpose: answer the upgrade late or
// never, name a subprotocol, stop reading. Its certificate is issued for 127.0.0.1 and localhost by a test
// CA made once per process; a client trusts it through ca_pem() or the file that write_ca_pem() writes
// (for SSL_CERT_FILE), with verification on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fakes/test_pki.hpp"

namespace tw::fakes {

// WebSocket opcodes (RFC 6455); a reserved opcode that a client sends is kept as its number.
enum class Opcode : uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA
};

// One frame as a client sent it.
struct Frame {
    Opcode opcode = Opcode::text;
    bool fin = true;
    bool masked = false;
    uint64_t length = 0;  // the payload length of the frame header
    std::string payload;  // unmasked; for a Close: the status code's two bytes, then the reason
    std::chrono::steady_clock::time_point received_at;  // when its last byte had been read
};

// What the server saw of one client connection.
struct Connection {
    bool tls_established = false;
    std::string tls_version;  // as OpenSSL names it, e.g. "TLSv1.3", once established
    bool request_received = false;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    unsigned answered_status = 0;                              // 0 until the upgrade request is answered
    std::vector<Frame> frames;                                 // in the order received
    std::optional<std::string> auth;                           // the payload of the first text frame
    bool ended = false;                                        // the connection is over
    std::string end_reason;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    size_t count(Opcode opcode) const;
    std::vector<Frame> frames_of(Opcode opcode) const;
};

// The service's messages, as text frame payloads.
std::string ready_message();
std::string partial_message(std::string_view text);
std::string final_message(std::string_view text);
std::string error_message(std::string_view message, std::optional<bool> recoverable = std::nullopt);
std::string daily_limit_message();
std::string session_limit_message();

// One thing that the server does. The actions of a connection run one after the other: a send waits
// until its frame is written, a pause holds back every later action.
struct Action {
    enum class Kind {
        send_text,
        send_binary,
        send_ping,
        send_close,
        pause,
        stop_reading,
        resume_reading,
        drop
    };
    Kind kind = Kind::send_text;
    std::string payload;
    std::optional<uint16_t> close_code;
    std::chrono::milliseconds duration{0};
};

Action send_text(std::string payload);
Action send_binary(std::string payload);
Action send_ping(std::string payload = {});
// A Close frame with that status code and reason; no code gives an empty Close.
Action send_close(std::optional<uint16_t> code = 1000, std::string reason = {});
Action pause_for(std::chrono::milliseconds duration);
// Stops reading the connection, so the client's sends back up once the socket buffers are full (see
// LiveServerOptions::receive_buffer_bytes); frames already received but not yet read stay unread.
Action stop_reading();
Action resume_reading();
// Closes the TCP connection at once: no Close frame, no TLS close.
Action drop();

// When the steps of a script run. Each step runs at most once per connection.
class Script {
  public:
    // Right after the upgrade is answered.
    Script& on_open(std::vector<Action> actions);
    // After the first text frame, the auth frame.
    Script& on_auth(std::vector<Action> actions);
    // Once count binary frames have arrived.
    Script& after_binary_frames(size_t count, std::vector<Action> actions);
    // After a text frame with exactly this payload.
    Script& on_text(std::string payload, std::vector<Action> actions);

    struct Step {
        enum class When { open, auth, binary_frames, text };
        When when = When::open;
        size_t count = 0;
        std::string text;
        std::vector<Action> actions;
    };
    const std::vector<Step>& steps() const { return steps_; }

  private:
    std::vector<Step> steps_;
};

struct LiveServerOptions {
    // The one path upgraded; any other answers 404.
    std::string path = "/ws/dictate";
    // Named in the upgrade's answer (Sec-WebSocket-Protocol) whatever the client offered.
    std::optional<std::string> subprotocol;
    // Time between the upgrade request and its answer.
    std::chrono::milliseconds upgrade_delay{0};
    // false: the upgrade request is read and never answered; the connection stays open.
    bool answer_upgrade = true;
    // SO_RCVBUF of the accepted connections, so that a stalled read backs the client up soon.
    std::optional<int> receive_buffer_bytes;
    // The TLS versions the server accepts (unset: the library's defaults). A range that reaches below
    // TLS 1.2 also lowers the security level so that the old versions really are offered.
    std::optional<TlsVersion> tls_min;
    std::optional<TlsVersion> tls_max;
    // false: a client's Close is recorded and neither answered nor followed by the end of the connection,
    // nor is the client's TLS close; the connection stays open until the client closes the socket.
    bool answer_close = true;
    Script script;
};

class LiveServer {
  public:
    // Listens on 127.0.0.1 at a free port and serves on a thread of its own until destroyed.
    static Result<std::unique_ptr<LiveServer>> start(LiveServerOptions options = {});
    // Stops the server, closes every connection and joins the thread.
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    uint16_t port() const;
    // "wss://" host ":" port, then the path (the options' path unless another is given).
    std::string url(std::string_view host = "127.0.0.1") const;
    std::string url_with_path(std::string_view path, std::string_view host = "127.0.0.1") const;

    // The PEM certificate of the CA that issued the server's certificate; the same for every server of
    // the process.
    const std::string& ca_pem() const;
    Result<void> write_ca_pem(const std::filesystem::path& file) const;

    // A copy of what the server saw, one entry per accepted connection, in the order accepted.
    std::vector<Connection> connections() const;
    // The bytes that the connection's socket has received and the server has not read yet (nullopt: no
    // such connection, or it has ended).
    std::optional<size_t> unread_bytes(size_t connection) const;
    // Waits until done holds for the connections or the timeout passes; answers whether it held. done runs
    // with the records locked, on every change: it must not call the server.
    bool wait_until(const std::function<bool(const std::vector<Connection>&)>& done,
                    std::chrono::milliseconds timeout) const;

    struct Impl;

  private:
    explicit LiveServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tw::fakes
