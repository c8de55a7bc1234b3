#include "live_server.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "test_pki.hpp"

namespace tw::fakes {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

// Larger frames end the connection rather than the test's memory.
constexpr uint64_t kMaxPayload = 16u << 20;
// How long the server waits for the client's part of the TLS close.
constexpr auto kShutdownLimit = 1s;

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// True when the comma-separated list holds the token, without regard to case.
bool list_has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (same_text_ignoring_case(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Sec-WebSocket-Accept for a client's key: base64 of the SHA-1 of the key and the protocol's GUID.
std::string accept_key(std::string_view key) {
    std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_Digest(input.data(), input.size(), digest, &digest_len, EVP_sha1(), nullptr);
    std::string out(4 * ((digest_len + 2) / 3), '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(digest_len));
    out.resize(static_cast<size_t>(n));
    return out;
}

// A whole, unmasked frame as a server sends it.
std::string encode_frame(Opcode opcode, std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
    uint64_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    out.append(payload);
    return out;
}

std::string json_message(nlohmann::ordered_json message) {
    return message.dump();
}

struct Credentials {
    std::string ca_pem;
    PemPair server;
};

// One CA and one server certificate for every server of the process, so that a client can be told to
// trust the CA once.
const Result<Credentials>& credentials() {
    static const Result<Credentials> made = []() -> Result<Credentials> {
        auto ca = TestAuthority::create("Test Live Dictation CA");
        if (!ca) return std::move(ca).take_error();
        auto server = ca->issue_server("live dictation test server", "IP:127.0.0.1,DNS:localhost");
        if (!server) return std::move(server).take_error();
        return Credentials{ca->cert_pem(), std::move(*server)};
    }();
    return made;
}

class Session;

}  // namespace

struct LiveServer::Impl {
    LiveServerOptions options;
    std::string ca_pem;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Connection> records;

    ssl::context tls{ssl::context::tls_server};
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    uint16_t port = 0;
    std::vector<std::shared_ptr<Session>> sessions;  // touched on the server's thread only
    std::thread thread;

    size_t add_record() {
        size_t index;
        {
            std::lock_guard lk(mutex);
            records.emplace_back();
            index = records.size() - 1;
        }
        changed.notify_all();
        return index;
    }

    template <class Change>
    void update(size_t index, Change change) {
        {
            std::lock_guard lk(mutex);
            change(records[index]);
        }
        changed.notify_all();
    }

    void accept();
};

namespace {

// One client connection: TLS, the upgrade, then frames in both directions. Every member is used on the
// server's thread only; what the tests see goes through Impl::update.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(LiveServer::Impl& server, size_t index, tcp::socket socket)
        : server_(server),
          index_(index),
          stream_(std::move(socket), server.tls),
          timer_(stream_.get_executor()),
          shutdown_timer_(stream_.get_executor()),
          fired_(server.options.script.steps().size(), false) {}

    size_t index() const { return index_; }

    // What the socket holds unread, while the connection lasts.
    std::optional<size_t> unread_bytes() {
        if (done_) return std::nullopt;
        int n = 0;
        if (::ioctl(stream_.lowest_layer().native_handle(), FIONREAD, &n) != 0) return std::nullopt;
        return static_cast<size_t>(n);
    }

    void start() {
        stream_.async_handshake(ssl::stream_base::server,
                                [self = shared_from_this()](error_code ec) { self->on_tls(ec); });
    }

  private:
    using Kind = Action::Kind;
    using When = Script::Step::When;

    struct Write {
        std::string bytes;  // empty: only runs done, in turn
        std::function<void()> done;
    };

    const LiveServerOptions& options() const { return server_.options; }

    void on_tls(error_code ec) {
        if (ec) return finish("the TLS handshake failed: " + ec.message());
        server_.update(index_, [this](Connection& c) {
            c.tls_established = true;
            c.tls_version = SSL_get_version(stream_.native_handle());
        });
        http::async_read(stream_, buffer_, request_,
                         [self = shared_from_this()](error_code e, size_t) { self->on_request(e); });
    }

    void on_request(error_code ec) {
        if (done_) return;
        if (ec) return finish("reading the upgrade request failed: " + ec.message());
        server_.update(index_, [this](Connection& c) {
            c.request_received = true;
            c.method = std::string(request_.method_string());
            c.target = std::string(request_.target());
            for (const auto& field : request_)
                c.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        });
        if (!options().answer_upgrade) return pump();  // notices the client going away
        if (options().upgrade_delay.count() <= 0) return answer();
        timer_.expires_after(options().upgrade_delay);
        timer_.async_wait([self = shared_from_this()](error_code e) {
            if (!e && !self->done_) self->answer();
        });
    }

    void answer() {
        std::string_view target(request_.target().data(), request_.target().size());
        std::string_view path = target.substr(0, target.find('?'));
        if (path != options().path) return refuse(404, "Not Found");
        auto field = [&](http::field f) {
            auto it = request_.find(f);
            return it == request_.end() ? std::string_view{} : std::string_view(it->value());
        };
        std::string_view key = field(http::field::sec_websocket_key);
        if (request_.method() != http::verb::get ||
            !list_has_token(field(http::field::upgrade), "websocket") ||
            !list_has_token(field(http::field::connection), "upgrade") ||
            field(http::field::sec_websocket_version) != "13" || key.empty())
            return refuse(400, "Bad Request");
        std::string response =
            "HTTP/1.1 101 Switching Protocols\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept_key(key) + "\r\n";
        if (options().subprotocol) response += "Sec-WebSocket-Protocol: " + *options().subprotocol + "\r\n";
        response += "\r\n";
        enqueue(std::move(response), [this] {
            server_.update(index_, [](Connection& c) { c.answered_status = 101; });
            fire([](const Script::Step& s) { return s.when == When::open; });
            pump();
        });
    }

    void refuse(unsigned status, std::string_view reason) {
        std::string response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        enqueue(std::move(response), [this, status] {
            server_.update(index_, [status](Connection& c) { c.answered_status = status; });
            shut_down();
        });
    }

    // Handles the frames already received, then reads more, as long as reading is on.
    void pump() {
        if (done_ || pumping_) return;
        pumping_ = true;
        while (!done_ && reading_ && !got_close_) {
            auto frame = take_frame();
            if (!frame) break;
            handle(std::move(*frame));
        }
        pumping_ = false;
        if (done_ || !reading_ || (got_close_ && options().answer_close) || read_pending_) return;
        read_pending_ = true;
        stream_.async_read_some(
            buffer_.prepare(16 * 1024),
            [self = shared_from_this()](error_code ec, size_t n) { self->on_read(ec, n); });
    }

    void on_read(error_code ec, size_t n) {
        read_pending_ = false;
        if (done_) return;
        if (ec == net::error::eof && !options().answer_close) return watch_socket();
        if (ec == net::error::eof) return finish("the client closed the connection");
        if (ec == ssl::error::stream_truncated) return finish("the connection ended without a TLS close");
        if (ec) return finish("reading failed: " + ec.message());
        buffer_.commit(n);
        pump();
    }

    // After the client's TLS close, left unanswered: the socket is watched until the client closes it.
    void watch_socket() {
        stream_.next_layer().async_read_some(net::buffer(raw_), [self = shared_from_this()](error_code ec, size_t) {
            if (ec == net::error::eof) return self->finish("the client closed the connection");
            if (ec) return self->finish("reading failed: " + ec.message());
            self->finish("the client sent data after its TLS close");
        });
    }

    // The next whole frame of the buffer, if there is one.
    std::optional<Frame> take_frame() {
        auto data = static_cast<const uint8_t*>(buffer_.data().data());
        size_t size = buffer_.size();
        if (size < 2) return std::nullopt;
        Frame frame;
        frame.fin = (data[0] & 0x80) != 0;
        frame.opcode = static_cast<Opcode>(data[0] & 0x0F);
        frame.masked = (data[1] & 0x80) != 0;
        uint64_t length = data[1] & 0x7F;
        size_t header = 2;
        if (length == 126) {
            if (size < 4) return std::nullopt;
            length = (uint64_t{data[2]} << 8) | data[3];
            header = 4;
        } else if (length == 127) {
            if (size < 10) return std::nullopt;
            length = 0;
            for (size_t i = 2; i < 10; ++i) length = (length << 8) | data[i];
            header = 10;
        }
        if (length > kMaxPayload) {
            finish("a frame of " + std::to_string(length) + " bytes is larger than the server accepts");
            return std::nullopt;
        }
        const uint8_t* mask = data + header;
        if (frame.masked) header += 4;
        if (size < header + length) return std::nullopt;
        frame.length = length;
        frame.received_at = std::chrono::steady_clock::now();
        frame.payload.assign(reinterpret_cast<const char*>(data + header), static_cast<size_t>(length));
        if (frame.masked)
            for (size_t i = 0; i < frame.payload.size(); ++i)
                frame.payload[i] = static_cast<char>(static_cast<uint8_t>(frame.payload[i]) ^ mask[i % 4]);
        buffer_.consume(header + static_cast<size_t>(length));
        return frame;
    }

    void handle(Frame frame) {
        bool first_text = frame.opcode == Opcode::text && !auth_seen_;
        if (first_text) auth_seen_ = true;
        server_.update(index_, [&](Connection& c) {
            if (first_text) c.auth = frame.payload;
            c.frames.push_back(frame);
        });
        switch (frame.opcode) {
            case Opcode::ping:
                enqueue(encode_frame(Opcode::pong, frame.payload), nullptr);
                break;
            case Opcode::close:
                got_close_ = true;
                if (!options().answer_close) break;
                if (sent_close_) {
                    enqueue({}, [this] { shut_down(); });
                } else {
                    sent_close_ = true;
                    std::string code = frame.payload.substr(0, frame.payload.size() >= 2 ? 2 : 0);
                    enqueue(encode_frame(Opcode::close, code), [this] { shut_down(); });
                }
                break;
            case Opcode::text:
                if (first_text) fire([](const Script::Step& s) { return s.when == When::auth; });
                fire([&](const Script::Step& s) { return s.when == When::text && s.text == frame.payload; });
                break;
            case Opcode::binary:
                ++binary_frames_;
                fire([&](const Script::Step& s) {
                    return s.when == When::binary_frames && s.count <= binary_frames_;
                });
                break;
            default:
                break;
        }
    }

    // Queues the actions of every step not yet run whose moment has come, in the script's order.
    template <class Due>
    void fire(Due due) {
        const auto& steps = options().script.steps();
        for (size_t i = 0; i < steps.size(); ++i) {
            if (fired_[i] || !due(steps[i])) continue;
            fired_[i] = true;
            actions_.insert(actions_.end(), steps[i].actions.begin(), steps[i].actions.end());
        }
        run_actions();
    }

    void run_actions() {
        while (!acting_ && !done_ && !actions_.empty()) {
            Action a = std::move(actions_.front());
            actions_.pop_front();
            switch (a.kind) {
                case Kind::send_text:
                    send(Opcode::text, a.payload);
                    break;
                case Kind::send_binary:
                    send(Opcode::binary, a.payload);
                    break;
                case Kind::send_ping:
                    send(Opcode::ping, a.payload);
                    break;
                case Kind::send_close: {
                    std::string payload;
                    if (a.close_code) {
                        payload.push_back(static_cast<char>(*a.close_code >> 8));
                        payload.push_back(static_cast<char>(*a.close_code & 0xFF));
                        payload += a.payload;
                    }
                    sent_close_ = true;
                    send(Opcode::close, payload);
                    break;
                }
                case Kind::pause:
                    acting_ = true;
                    timer_.expires_after(a.duration);
                    timer_.async_wait([self = shared_from_this()](error_code ec) {
                        if (ec || self->done_) return;
                        self->acting_ = false;
                        self->run_actions();
                    });
                    break;
                case Kind::stop_reading:
                    reading_ = false;
                    break;
                case Kind::resume_reading:
                    reading_ = true;
                    net::post(stream_.get_executor(), [self = shared_from_this()] { self->pump(); });
                    break;
                case Kind::drop:
                    finish("dropped by the script");
                    return;
            }
        }
    }

    void send(Opcode opcode, std::string_view payload) {
        acting_ = true;
        enqueue(encode_frame(opcode, payload), [this] {
            acting_ = false;
            run_actions();
        });
    }

    // Writes go out one at a time, in the order queued; done runs once the bytes are written.
    void enqueue(std::string bytes, std::function<void()> done) {
        writes_.push_back({std::move(bytes), std::move(done)});
        write_next();
    }

    void write_next() {
        if (writing_ || done_ || writes_.empty()) return;
        writing_ = true;
        auto self = shared_from_this();
        if (writes_.front().bytes.empty()) {
            net::post(stream_.get_executor(), [self] { self->on_written({}); });
            return;
        }
        net::async_write(stream_, net::buffer(writes_.front().bytes),
                         [self](error_code ec, size_t) { self->on_written(ec); });
    }

    void on_written(error_code ec) {
        writing_ = false;
        if (done_) return;
        if (ec) return finish("writing failed: " + ec.message());
        auto done = std::move(writes_.front().done);
        writes_.pop_front();
        if (done) done();
        write_next();
    }

    // The TLS close, bounded in time, then the socket is closed.
    void shut_down() {
        if (done_ || shutting_down_) return;
        shutting_down_ = true;
        shutdown_timer_.expires_after(kShutdownLimit);
        shutdown_timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->finish("closed; the client did not complete the TLS close");
        });
        stream_.async_shutdown([self = shared_from_this()](error_code) { self->finish("closed"); });
    }

    void finish(std::string reason) {
        if (done_) return;
        done_ = true;
        timer_.cancel();
        shutdown_timer_.cancel();
        error_code ec;
        stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
        stream_.lowest_layer().close(ec);
        server_.update(index_, [&](Connection& c) {
            c.ended = true;
            c.end_reason = std::move(reason);
        });
    }

    LiveServer::Impl& server_;
    size_t index_;
    ssl::stream<tcp::socket> stream_;
    net::steady_timer timer_;
    net::steady_timer shutdown_timer_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> request_;
    std::array<char, 1> raw_{};

    std::vector<bool> fired_;
    std::deque<Action> actions_;
    std::deque<Write> writes_;
    size_t binary_frames_ = 0;
    bool auth_seen_ = false;
    bool acting_ = false;
    bool writing_ = false;
    bool reading_ = true;
    bool read_pending_ = false;
    bool pumping_ = false;
    bool sent_close_ = false;
    bool got_close_ = false;
    bool shutting_down_ = false;
    bool done_ = false;
};

}  // namespace

void LiveServer::Impl::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (!ec) {
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<Session>(*this, add_record(), std::move(socket));
            sessions.push_back(session);
            session->start();
        }
        accept();
    });
}

// ---- the service's messages ----

std::string ready_message() {
    return json_message({{"type", "ready"}});
}
std::string partial_message(std::string_view text) {
    return json_message({{"type", "partial"}, {"text", text}});
}
std::string final_message(std::string_view text) {
    return json_message({{"type", "final"}, {"text", text}});
}
std::string error_message(std::string_view message, std::optional<bool> recoverable) {
    nlohmann::ordered_json m = {{"type", "error"}, {"message", message}};
    if (recoverable) m["recoverable"] = *recoverable;
    return json_message(std::move(m));
}
std::string daily_limit_message() {
    return json_message({{"type", "daily_limit_reached"}});
}
std::string session_limit_message() {
    return json_message({{"type", "session_limit"}});
}

// ---- actions and scripts ----

Action send_text(std::string payload) {
    return {Action::Kind::send_text, std::move(payload), std::nullopt, {}};
}
Action send_binary(std::string payload) {
    return {Action::Kind::send_binary, std::move(payload), std::nullopt, {}};
}
Action send_ping(std::string payload) {
    return {Action::Kind::send_ping, std::move(payload), std::nullopt, {}};
}
Action send_close(std::optional<uint16_t> code, std::string reason) {
    return {Action::Kind::send_close, code ? std::move(reason) : std::string(), code, {}};
}
Action pause_for(std::chrono::milliseconds duration) {
    return {Action::Kind::pause, {}, std::nullopt, duration};
}
Action stop_reading() {
    return {Action::Kind::stop_reading, {}, std::nullopt, {}};
}
Action resume_reading() {
    return {Action::Kind::resume_reading, {}, std::nullopt, {}};
}
Action drop() {
    return {Action::Kind::drop, {}, std::nullopt, {}};
}

Script& Script::on_open(std::vector<Action> actions) {
    steps_.push_back({Step::When::open, 0, {}, std::move(actions)});
    return *this;
}
Script& Script::on_auth(std::vector<Action> actions) {
    steps_.push_back({Step::When::auth, 0, {}, std::move(actions)});
    return *this;
}
Script& Script::after_binary_frames(size_t count, std::vector<Action> actions) {
    steps_.push_back({Step::When::binary_frames, count, {}, std::move(actions)});
    return *this;
}
Script& Script::on_text(std::string payload, std::vector<Action> actions) {
    steps_.push_back({Step::When::text, 0, std::move(payload), std::move(actions)});
    return *this;
}

// ---- records ----

std::optional<std::string> Connection::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_text_ignoring_case(key, name)) return value;
    return std::nullopt;
}

size_t Connection::count(Opcode opcode) const {
    size_t n = 0;
    for (const auto& f : frames) n += f.opcode == opcode ? 1 : 0;
    return n;
}

std::vector<Frame> Connection::frames_of(Opcode opcode) const {
    std::vector<Frame> out;
    for (const auto& f : frames)
        if (f.opcode == opcode) out.push_back(f);
    return out;
}

// ---- the server ----

Result<std::unique_ptr<LiveServer>> LiveServer::start(LiveServerOptions options) {
    const auto& creds = credentials();
    if (!creds) return err("failed to make the test certificates: " + creds.error());
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->ca_pem = creds->ca_pem;
    error_code ec;
    impl->tls.use_certificate_chain(net::buffer(creds->server.cert), ec);
    if (!ec) impl->tls.use_private_key(net::buffer(creds->server.key), ssl::context::pem, ec);
    if (ec) return err("failed to load the server certificate: " + ec.message());
    if (auto r = limit_tls_versions(impl->tls.native_handle(), impl->options.tls_min, impl->options.tls_max);
        !r)
        return std::move(r).take_error();

    auto& acceptor = impl->acceptor;
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // Set before listening so that accepted connections start with it (and a window to match).
    if (!ec && impl->options.receive_buffer_bytes)
        acceptor.set_option(net::socket_base::receive_buffer_size(*impl->options.receive_buffer_bytes), ec);
    if (!ec) acceptor.bind({net::ip::make_address_v4("127.0.0.1"), 0}, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return err("failed to listen on 127.0.0.1: " + ec.message());
    impl->port = acceptor.local_endpoint().port();

    impl->accept();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->ioc.run(); });
    return std::unique_ptr<LiveServer>(new LiveServer(std::move(impl)));
}

std::optional<size_t> LiveServer::unread_bytes(size_t connection) const {
    auto answer = std::make_shared<std::promise<std::optional<size_t>>>();
    auto got = answer->get_future();
    Impl* impl = impl_.get();
    net::post(impl->ioc, [impl, connection, answer] {
        std::optional<size_t> n;
        for (const auto& s : impl->sessions)
            if (s->index() == connection) n = s->unread_bytes();
        answer->set_value(n);
    });
    if (got.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return got.get();
}

LiveServer::LiveServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LiveServer::~LiveServer() {
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    // The sessions' sockets close here; handlers still queued go with the io_context.
    impl_->sessions.clear();
}

uint16_t LiveServer::port() const {
    return impl_->port;
}

std::string LiveServer::url(std::string_view host) const {
    return url_with_path(impl_->options.path, host);
}

std::string LiveServer::url_with_path(std::string_view path, std::string_view host) const {
    return "wss://" + std::string(host) + ":" + std::to_string(impl_->port) + std::string(path);
}

const std::string& LiveServer::ca_pem() const {
    return impl_->ca_pem;
}

Result<void> LiveServer::write_ca_pem(const std::filesystem::path& file) const {
    return write_text_file(file, impl_->ca_pem);
}

std::vector<Connection> LiveServer::connections() const {
    std::lock_guard lk(impl_->mutex);
    return impl_->records;
}

bool LiveServer::wait_until(const std::function<bool(const std::vector<Connection>&)>& done,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->mutex);
    return impl_->changed.wait_for(lk, timeout, [&] { return done(impl_->records); });
}

}  // namespace tw::fakes
