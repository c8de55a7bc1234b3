#include "host/loopback.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>

#include "assets/global_api_table.hpp"
#include "assets/serving.hpp"
#include "assets/transport_scripts_table.hpp"
#include "base/json_write.hpp"

namespace tw::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string csp_with_hashes(std::string_view csp, const std::vector<std::string>& hashes) {
    std::string out;
    size_t start = 0;
    while (start <= csp.size()) {
        size_t end = csp.find("; ", start);
        std::string_view d = csp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!out.empty()) out += "; ";
        out += d;
        if (d.substr(0, 11) == "script-src " || d == "script-src")
            for (const auto& h : hashes) out += " " + h;
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return out;
}

namespace {

std::string random_token() {
    unsigned char bytes[24];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) {
        t += hex[b >> 4];
        t += hex[b & 15];
    }
    return t;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The value of one query parameter, percent-decoding not needed for tokens (hex).
std::string query_param(std::string_view query, std::string_view name) {
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        std::string_view kv = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (kv.size() > name.size() && kv.substr(0, name.size()) == name && kv[name.size()] == '=')
            return std::string(kv.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {};
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

const std::string& bridge_script() {
    static const std::string text = assets::transport_scripts_table().get("/bridge.js").value_or("");
    return text;
}

const std::string& global_api_script() {
    static const std::string text = [] {
        std::string all;
        const auto& table = assets::global_api_table();
        for (auto key : assets::sorted_keys(table)) all += table.get(key).value_or("") + "\n";
        return all;
    }();
    return text;
}

}  // namespace

class WsSession;

class LoopbackBrowser::Impl : public std::enable_shared_from_this<LoopbackBrowser::Impl> {
public:
    struct Entry {
        std::string token;
        std::string page;  // URL path of the page
        std::vector<std::string> init_scripts;
        std::vector<std::weak_ptr<WsSession>> sessions;
        bool visible = false;
    };

    explicit Impl(LoopbackOptions o) : options(std::move(o)) {}

    LoopbackOptions options;
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    uint16_t port = 0;
    std::weak_ptr<AppCore> app;
    std::string csp;
    bool with_global_api = false;
    const assets::AssetTable* assets = nullptr;

    mutable std::mutex mutex;
    std::map<std::string, Entry> windows;

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string origin() const { return "http://" + host(); }
    std::string url_of(const Entry& e) const { return origin() + e.page + "?token=" + e.token; }

    // The label whose token this is; empty when none.
    std::string label_for(std::string_view token) const {
        std::lock_guard lk(mutex);
        for (const auto& [label, e] : windows)
            if (!token.empty() && same_secret(e.token, token)) return label;
        return {};
    }

    void accept();
    void publish_addresses();
    void send_to(const std::string& label, const std::string& text);
    void handle_message(const std::shared_ptr<WsSession>& session, const std::string& label, const std::string& text);
    http::response<http::string_body> serve(const http::request<http::string_body>& req);
};

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket socket, std::shared_ptr<LoopbackBrowser::Impl> impl, std::string label)
        : ws_(std::move(socket)), impl_(std::move(impl)), label_(std::move(label)) {}

    void run(http::request<http::string_body> req) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(16 * 1024 * 1024);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->read();
        });
    }

    // Queues a text frame; safe from any thread.
    void send(std::string text) {
        net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            self->outbox_.push_back(std::move(text));
            if (self->outbox_.size() == 1) self->write_next();
        });
    }

    void close() {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            self->closing_ = true;
            if (self->outbox_.empty())
                self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {});
        });
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return;
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            if (self->label_.empty())
                self->send(std::move(text));  // the echo endpoint
            else
                self->impl_->handle_message(self, self->label_, text);
            self->read();
        });
    }

    void write_next() {
        ws_.text(true);
        ws_.async_write(net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            self->outbox_.pop_front();
            if (ec) {
                self->outbox_.clear();
                return;
            }
            if (!self->outbox_.empty()) {
                self->write_next();
            } else if (self->closing_) {
                self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {});
            }
        });
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    std::shared_ptr<LoopbackBrowser::Impl> impl_;
    std::string label_;
    bool closing_ = false;
};

namespace {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, std::shared_ptr<LoopbackBrowser::Impl> impl)
        : stream_(std::move(socket)), impl_(std::move(impl)) {}

    void read() {
        parser_.emplace();
        parser_->body_limit(64 * 1024);
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return;
            self->on_request(self->parser_->release());
        });
    }

private:
    void on_request(http::request<http::string_body> req) {
        if (websocket::is_upgrade(req)) return upgrade(std::move(req));
        auto res = std::make_shared<http::response<http::string_body>>(impl_->serve(req));
        res->keep_alive(req.keep_alive());
        res->prepare_payload();
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            if (ec) return;
            if (res->keep_alive())
                self->read();
            else
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

    void refuse(http::status status, const char* why) {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = why;
        res->keep_alive(false);
        res->prepare_payload();
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

    void upgrade(http::request<http::string_body> req) {
        std::string_view target = req.target();
        auto q = target.find('?');
        std::string_view path = target.substr(0, q);
        std::string token = q == std::string_view::npos ? "" : query_param(target.substr(q + 1), "token");
        if (req[http::field::host] != impl_->host()) return refuse(http::status::forbidden, "forbidden host\n");
        if (req[http::field::origin] != impl_->origin()) return refuse(http::status::forbidden, "forbidden origin\n");
        if (path == "/__tw/echo" && impl_->options.echo_endpoint) {
            stream_.expires_never();
            return std::make_shared<WsSession>(stream_.release_socket(), impl_, "")->run(std::move(req));
        }
        if (path != "/__tw/ipc") return refuse(http::status::not_found, "not found\n");
        std::string label = impl_->label_for(token);
        if (label.empty()) return refuse(http::status::forbidden, "unknown window\n");
        stream_.expires_never();
        auto session = std::make_shared<WsSession>(stream_.release_socket(), impl_, label);
        {
            std::lock_guard lk(impl_->mutex);
            auto it = impl_->windows.find(label);
            if (it != impl_->windows.end()) it->second.sessions.push_back(session);
        }
        session->run(std::move(req));
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<LoopbackBrowser::Impl> impl_;
};

http::response<http::string_body> plain(http::status status, unsigned version, std::string body) {
    http::response<http::string_body> res(status, version);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    return res;
}

}  // namespace

void LoopbackBrowser::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        std::make_shared<HttpSession>(std::move(socket), self)->read();
        self->accept();
    });
}

http::response<http::string_body> LoopbackBrowser::Impl::serve(const http::request<http::string_body>& req) {
    unsigned v = req.version();
    if (req[http::field::host] != host()) return plain(http::status::forbidden, v, "forbidden host\n");
    if (req.method() != http::verb::get && req.method() != http::verb::head)
        return plain(http::status::method_not_allowed, v, "method not allowed\n");
    std::string_view target = req.target();
    auto q = target.find('?');
    std::string path = percent_decode(target.substr(0, q));
    std::string token = q == std::string_view::npos ? "" : query_param(target.substr(q + 1), "token");

    http::response<http::string_body> res(http::status::ok, v);
    res.set("X-Content-Type-Options", "nosniff");
    if (path == "/__tw/window.js") {
        std::string label = label_for(token);
        if (label.empty()) return plain(http::status::forbidden, v, "unknown window\n");
        std::vector<std::string> scripts;
        {
            std::lock_guard lk(mutex);
            scripts = windows[label].init_scripts;
        }
        std::string js = "window.__TW_BOOT__ = {\"label\":" + json::encode(label) + ",\"ws\":" +
                         json::encode("/__tw/ipc?token=" + token) + "};\n" + bridge_script();
        for (const auto& s : scripts) js += "\ntry {\n" + s + "\n} catch (e) { console.error(e); }\n";
        if (with_global_api) js += global_api_script();
        res.set(http::field::content_type, "text/javascript; charset=utf-8");
        res.set(http::field::cache_control, "no-store");
        res.body() = std::move(js);
        return res;
    }
    if (!assets) return plain(http::status::not_found, v, "not found\n");
    // Browsers ask for an icon on their own; the interface has none, and the page fallback is not one.
    if (path == "/favicon.ico" && !assets->get(path)) return http::response<http::string_body>(http::status::no_content, v);
    auto found = assets::resolve(*assets, path);
    if (!found) return plain(http::status::not_found, v, "not found\n");
    std::string_view mime = assets::mime_type(found->key);
    res.set(http::field::content_type, mime);
    if (mime.substr(0, 9) == "text/html") {
        std::string label = label_for(token);
        if (label.empty())
            return plain(http::status::forbidden, v, "This page opens from the Tallowick AI application.\n");
        // The window's page loads anew: the listeners of its previous page have no callbacks any more.
        if (auto core = app.lock()) AppHandle(core).remove_listeners(label);
        std::vector<std::string> hashes;
        for (const auto& h : assets->csp_hashes(found->key)) hashes.emplace_back(h.source);
        res.set("Content-Security-Policy", csp_with_hashes(csp, hashes));
        res.set(http::field::cache_control, "no-store");
        std::string tag = "<script src=\"/__tw/window.js?token=" + token + "\"></script>";
        std::string& html = found->bytes;
        // At the end of the head: it runs while the page is parsed, before the page's module scripts.
        auto head_end = html.find("</head>");
        html.insert(head_end == std::string::npos ? 0 : head_end, tag);
    }
    if (req.method() != http::verb::head) res.body() = std::move(found->bytes);
    return res;
}

void LoopbackBrowser::Impl::send_to(const std::string& label, const std::string& text) {
    std::vector<std::shared_ptr<WsSession>> live;
    {
        std::lock_guard lk(mutex);
        auto it = windows.find(label);
        if (it == windows.end()) return;
        auto& sessions = it->second.sessions;
        std::erase_if(sessions, [](const std::weak_ptr<WsSession>& w) { return w.expired(); });
        for (auto& w : sessions)
            if (auto s = w.lock()) live.push_back(s);
    }
    for (auto& s : live) s->send(text);
}

void LoopbackBrowser::Impl::handle_message(const std::shared_ptr<WsSession>& session, const std::string& label,
                                           const std::string& text) {
    auto core = app.lock();
    if (!core) return;
    AppHandle handle(core);
    auto window = handle.get_window(label);
    Json m = Json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object() || !m.contains("id") || !m["id"].is_number_integer() ||
        !m.contains("cmd") || !m["cmd"].is_string())
        return;
    int64_t id = m["id"].get<int64_t>();
    std::weak_ptr<WsSession> weak = session;
    Responder responder([weak, id](bool ok, std::string body) {
        if (auto s = weak.lock())
            s->send("{\"id\":" + std::to_string(id) + (ok ? ",\"ok\":" : ",\"err\":") + body + "}");
    });
    if (!window) {
        responder.reject_text("window not found");
        return;
    }
    Json args = m.contains("args") ? std::move(m["args"]) : Json::object();
    handle.invoke(*window, m["cmd"].get<std::string>(), Body(std::move(args)), std::move(responder));
}

void LoopbackBrowser::Impl::publish_addresses() {
    if (!options.address_file) return;
    std::string doc = "{";
    {
        std::lock_guard lk(mutex);
        for (const auto& [label, e] : windows) {
            if (doc.size() > 1) doc += ",";
            doc += json::encode(label) + ":" + json::encode(url_of(e));
        }
    }
    doc += "}\n";
    auto tmp = options.address_file->string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool ok = ::write(fd, doc.data(), doc.size()) == static_cast<ssize_t>(doc.size());
    ::close(fd);
    if (ok) std::rename(tmp.c_str(), options.address_file->c_str());
}

LoopbackBrowser::LoopbackBrowser(LoopbackOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

LoopbackBrowser::~LoopbackBrowser() { stop(); }

Result<void> LoopbackBrowser::start() {
    beast::error_code ec;
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), impl_->options.port);
    impl_->acceptor.open(ep.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(ep, ec);
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return err("cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port) + ": " + ec.message());
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
    return {};
}

void LoopbackBrowser::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->ioc.stop();
    impl_->thread.join();
}

uint16_t LoopbackBrowser::port() const { return impl_->port; }

std::optional<std::string> LoopbackBrowser::window_url(const std::string& label) const {
    std::lock_guard lk(impl_->mutex);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return std::nullopt;
    return impl_->url_of(it->second);
}

void LoopbackBrowser::attach(const AppHandle& app) {
    impl_->app = app.core();
    impl_->csp = app.context().config.csp;
    impl_->with_global_api = app.context().config.with_global_api;
    impl_->assets = app.context().assets;
}

void LoopbackBrowser::window_created(const Window& window) {
    Impl::Entry e;
    e.token = random_token();
    std::string url = window.options().url;
    e.page = url.empty() || url[0] != '/' ? "/" + url : url;
    e.init_scripts = window.options().initialization_scripts;
    e.visible = window.state().visible;
    std::string address;
    {
        std::lock_guard lk(impl_->mutex);
        address = impl_->url_of(e);
        impl_->windows[window.label()] = std::move(e);
    }
    impl_->publish_addresses();
    if (impl_->options.on_address) impl_->options.on_address(window.label(), address);
}

void LoopbackBrowser::window_changed(const Window& window) {
    bool visible = window.state().visible;
    {
        std::lock_guard lk(impl_->mutex);
        auto it = impl_->windows.find(window.label());
        if (it == impl_->windows.end() || it->second.visible == visible) return;
        it->second.visible = visible;
    }
    const char* state = visible ? "shown" : "hidden";
    impl_->send_to(window.label(), std::string("{\"window\":\"") + state + "\"}");
    deliver_event(window, std::string("window://") + state, "null");
}

void LoopbackBrowser::window_destroyed(const std::string& label) {
    std::vector<std::shared_ptr<WsSession>> live;
    {
        std::lock_guard lk(impl_->mutex);
        auto it = impl_->windows.find(label);
        if (it == impl_->windows.end()) return;
        for (auto& w : it->second.sessions)
            if (auto s = w.lock()) live.push_back(s);
        impl_->windows.erase(it);
    }
    for (auto& s : live) {
        s->send("{\"window\":\"destroyed\"}");
        s->close();
    }
    impl_->publish_addresses();
}

void LoopbackBrowser::deliver_callback(const Window& window, uint32_t callback, const std::string& payload_json) {
    impl_->send_to(window.label(), "{\"callback\":" + std::to_string(callback) + ",\"payload\":" + payload_json + "}");
}

void LoopbackBrowser::deliver_event(const Window& window, std::string_view event, const std::string& payload_json) {
    auto core = impl_->app.lock();
    if (!core) return;
    for (auto [id, handler] : AppHandle(core).listeners(window.label(), event))
        impl_->send_to(window.label(), "{\"callback\":" + std::to_string(handler) + ",\"payload\":{\"event\":" +
                                           json::encode(event) + ",\"id\":" + std::to_string(id) +
                                           ",\"payload\":" + payload_json + "}}");
}

}  // namespace tw::host
