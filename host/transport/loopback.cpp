#include "host/loopback.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/random.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <optional>
#include <vector>

#include "assets/global_api_table.hpp"
#include "assets/serving.hpp"
#include "assets/transport_scripts_table.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/thread_check.hpp"
#include "host/page_storage.hpp"
#include "net/url.hpp"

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

// The largest frame a page may send.
constexpr size_t kMaxFrameBytes = 16 * 1024 * 1024;
// What may wait to be sent on one connection; a page that lets more pile up is disconnected. One frame of any
// size is queued when nothing else waits.
constexpr size_t kMaxOutboxBytes = 64 * 1024 * 1024;
// Connections that have not shown a window's token (the browser's own requests for a page's fonts among
// them): how many may be open at once, and how long after it opened one is closed once it waits for a
// request. When one more comes, the oldest of them makes room, so no number of idle sockets keeps a page
// from loading.
constexpr size_t kMaxAnonymous = 64;
constexpr auto kTokenDeadline = std::chrono::milliseconds(1500);
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// How long accepting pauses when the process has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// A page numbers its calls 1, 2, ... as JavaScript numbers: the ids it can send are the safe integers from 0.
constexpr uint64_t kMaxCallId = (uint64_t{1} << 53) - 1;
// After a frame this large the connection's read buffer is given back, and the freed memory to the system.
// Smaller ones keep their memory for the next frame: giving it back after each of a run of 1 MiB frames costs
// more than reading them (the pages of every buffer are faulted in anew).
constexpr size_t kLargeFrameBytes = 4 * 1024 * 1024;

constexpr std::string_view kTag = "loopback:";

std::optional<uint64_t> call_id(const Json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= kMaxCallId) return v.get<uint64_t>();
    return std::nullopt;
}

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

// A request's path (percent-decoded) and the window token of its query; nullopt for a target that is not a
// path with an optional query.
std::optional<tw::net::RequestTarget> window_target(std::string_view target) {
    return tw::net::parse_request_target(target, "token");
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
class HttpSession;

class LoopbackBrowser::Impl : public std::enable_shared_from_this<LoopbackBrowser::Impl> {
public:
    struct Entry {
        std::string token;
        std::string page;  // URL path of the page
        std::vector<std::string> init_scripts;
        std::vector<std::weak_ptr<WsSession>> sessions;
        bool visible = false;
    };

    explicit Impl(LoopbackOptions o) : options(std::move(o)), storage(options.storage_file) {}

    LoopbackOptions options;
    // The pages' storage; loop thread only (the window scripts and the pages' frames are served there).
    PageStorage storage;
    // Run by the application's event loop: every handler here runs on the loop thread.
    std::shared_ptr<net::io_context> ioc = std::make_shared<net::io_context>(1);
    std::optional<tcp::acceptor> acceptor{std::in_place, *ioc};
    std::optional<net::steady_timer> accept_pause{std::in_place, *ioc};
    bool accept_failing = false;  // loop thread only
    // Open connections that showed no token, the oldest first; loop thread only.
    std::list<std::weak_ptr<HttpSession>> anonymous;
    bool stopped = false;
    uint16_t port = 0;
    std::weak_ptr<AppCore> app;
    std::string csp;
    bool with_global_api = false;
    const assets::AssetTable* assets = nullptr;

    mutable std::mutex mutex;
    std::map<std::string, Entry> windows;

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    // A refusal unless the request has one Host header, naming this server.
    std::optional<std::pair<http::status, const char*>> host_refusal(
        const http::request<http::string_body>& req) const {
        if (req.count(http::field::host) > 1) return std::pair(http::status::bad_request, "more than one host\n");
        if (req[http::field::host] != host()) return std::pair(http::status::forbidden, "forbidden host\n");
        return std::nullopt;
    }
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
    // Closes the oldest connection without a token that waits for a request (the oldest of all when every
    // one is being answered).
    void make_room();
    // The request showed a window's token: in its target's query, or in the Referer of a page of ours that
    // carries one (the browser's requests for a page's scripts and styles).
    bool shows_token(const http::request<http::string_body>& req) const;
    void publish_addresses();
    void send_to(const std::string& label, const std::string& text);
    // Whether a page served now may carry its web view's storage over.
    bool may_carry_over() const {
        return !storage.carried() && options.carry_over_port &&
               (*options.carry_over_port == 0 || *options.carry_over_port == port);
    }
    void handle_storage(const std::shared_ptr<WsSession>& from, const std::string& label, const Json& change);
    void handle_message(const std::shared_ptr<WsSession>& session, const std::string& label, std::string_view text);
    // One call of a frame: checked, then handed to the application, which answers it through `answer`.
    void carry_out(const std::shared_ptr<AppCore>& core, const std::shared_ptr<WsSession>& session,
                   const std::string& label, Json& call,
                   const std::function<void(uint64_t, bool, const std::string&)>& answer);
    http::response<http::string_body> serve(const http::request<http::string_body>& req);
};

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket socket, std::shared_ptr<LoopbackBrowser::Impl> impl, std::string label)
        : ws_(std::move(socket)), impl_(std::move(impl)), label_(std::move(label)) {}

    void run(http::request<http::string_body> req) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMaxFrameBytes);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->read();
        });
    }

    // Queues a text frame; safe from any thread. On the loop thread the write starts at once.
    void send(std::string text) {
        net::dispatch(ws_.get_executor(),
                      [self = shared_from_this(), text = std::move(text)]() mutable { self->queue(std::move(text)); });
    }

    // From begin_batch to end_batch (on the loop thread, while a page's list of calls is carried out), what is
    // queued from the loop thread is held and then sent as one frame: a JSON array of the messages in their
    // order, or the one message as it is. What other threads send comes afterwards, as always.
    void begin_batch() { batching_ = true; }
    void end_batch() {
        batching_ = false;
        if (batch_.empty()) return;
        std::string text;
        if (batch_.size() == 1) {
            text = std::move(batch_.front());
        } else {
            text = "[";
            for (auto& m : batch_) {
                if (text.size() > 1) text += ',';
                text += m;
            }
            text += ']';
        }
        batch_.clear();
        queue(std::move(text));
    }

    void close() {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
            self->closing_ = true;
            if (self->outbox_.empty() && !self->dead_)
                self->ws_.async_close(websocket::close_code::going_away, [self](beast::error_code) {});
        });
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->drop();
            auto data = self->buffer_.cdata();
            std::string_view text(static_cast<const char*>(data.data()), data.size());
            if (self->label_.empty())
                self->queue(std::string(text));  // the echo endpoint
            else
                self->impl_->handle_message(self, self->label_, text);
            bool large = text.size() >= kLargeFrameBytes;
            self->buffer_.consume(self->buffer_.size());
            if (large) {
                self->buffer_.shrink_to_fit();
                ::malloc_trim(0);
            }
            if (!self->dead_) self->read();
        });
    }

    // On the loop thread.
    void queue(std::string text) {
        if (dead_) return;
        if (batching_) {
            batch_.push_back(std::move(text));
            return;
        }
        if (!outbox_.empty() && queued_bytes_ + text.size() > kMaxOutboxBytes) {
            log_line(kTag, "closed the connection of window " + json::encode(label_) + ": more than " +
                               std::to_string(kMaxOutboxBytes >> 20) +
                               " MiB waited for its page to read them");
            return drop();
        }
        queued_bytes_ += text.size();
        outbox_.push_back(std::move(text));
        if (outbox_.size() == 1) write_next();
    }

    // Ends the connection at once and lets go of everything queued on it.
    void drop() {
        if (dead_) return;
        dead_ = true;
        outbox_.clear();
        queued_bytes_ = 0;
        beast::error_code ec;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    void write_next() {
        ws_.text(true);
        ws_.async_write(net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (self->dead_) return;
            if (ec) return self->drop();
            self->queued_bytes_ -= self->outbox_.front().size();
            self->outbox_.pop_front();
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
    size_t queued_bytes_ = 0;
    bool dead_ = false;
    std::shared_ptr<LoopbackBrowser::Impl> impl_;
    std::string label_;
    bool closing_ = false;
    bool batching_ = false;
    std::vector<std::string> batch_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, std::shared_ptr<LoopbackBrowser::Impl> impl)
        : stream_(std::move(socket)), impl_(std::move(impl)), opened_(std::chrono::steady_clock::now()) {}
    ~HttpSession() { shown_token(); }
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Counts the new connection among those without a token, the newest of them.
    void enlist() { listed_ = impl_->anonymous.insert(impl_->anonymous.end(), weak_from_this()); }

    void read() {
        parser_.emplace();
        parser_->body_limit(64 * 1024);
        auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
        if (listed_) deadline = std::min(deadline, opened_ + kTokenDeadline);
        stream_.expires_at(deadline);
        waiting_ = true;
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->waiting_ = false;
            if (ec) return;
            self->on_request(self->parser_->release());
        });
    }

    // Waits for a request rather than being answered.
    bool waiting() const { return waiting_; }

    // Closed to make room for a newer connection; it no longer counts from now on.
    void evict() {
        shown_token();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

private:
    // The connection no longer counts as one without a token.
    void shown_token() {
        if (listed_) impl_->anonymous.erase(*listed_);
        listed_.reset();
    }

    void on_request(http::request<http::string_body> req) {
        if (listed_ && impl_->shows_token(req)) shown_token();
        if (websocket::is_upgrade(req)) return upgrade(std::move(req));
        auto res = std::make_shared<http::response<http::string_body>>(impl_->serve(req));
        res->keep_alive(req.keep_alive());
        res->prepare_payload();
        stream_.expires_after(kRequestTimeout);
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
        stream_.expires_after(kRequestTimeout);
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        });
    }

    void upgrade(http::request<http::string_body> req) {
        if (auto no = impl_->host_refusal(req)) return refuse(no->first, no->second);
        auto target = window_target(req.target());
        if (!target) return refuse(http::status::bad_request, "bad request target\n");
        const std::string& path = target->path;
        const std::string& token = target->param;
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
    std::chrono::steady_clock::time_point opened_;
    // Its place among the connections without a token, while it is one.
    std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> listed_;
    bool waiting_ = false;
};

namespace {

http::response<http::string_body> plain(http::status status, unsigned version, std::string body) {
    http::response<http::string_body> res(status, version);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    return res;
}

}  // namespace

void LoopbackBrowser::Impl::accept() {
    if (stopped) return;
    acceptor->async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || self->stopped) return;
        if (ec) {
            if (!self->accept_failing) log_line(kTag, "cannot accept a connection: " + ec.message());
            self->accept_failing = true;
            // Out of descriptors or memory: the waiting connection stays queued, so wait before trying again.
            if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
                ec == net::error::no_buffer_space || ec == net::error::no_memory) {
                self->accept_pause->expires_after(kAcceptPause);
                self->accept_pause->async_wait([self](beast::error_code) { self->accept(); });
                return;
            }
            return self->accept();
        }
        TW_ASSERT_ON_THREAD(self->ioc->get_executor().running_in_this_thread(), "the loop thread");
        self->accept_failing = false;
        if (self->anonymous.size() >= kMaxAnonymous) self->make_room();
        socket.set_option(tcp::no_delay(true), ec);
        auto session = std::make_shared<HttpSession>(std::move(socket), self);
        session->enlist();
        session->read();
        self->accept();
    });
}

void LoopbackBrowser::Impl::make_room() {
    std::shared_ptr<HttpSession> victim, oldest;
    for (const auto& listed : anonymous) {
        auto session = listed.lock();
        if (!session) continue;
        if (!oldest) oldest = session;
        if (session->waiting()) {
            victim = std::move(session);
            break;
        }
    }
    if (!victim) victim = std::move(oldest);
    if (victim) victim->evict();
}

bool LoopbackBrowser::Impl::shows_token(const http::request<http::string_body>& req) const {
    auto token_in = [this](std::string_view target) {
        auto parsed = window_target(target.substr(0, target.find('#')));
        return parsed && !label_for(parsed->param).empty();
    };
    if (token_in(req.target())) return true;
    // The browser's requests for a page's scripts and styles name the page they are for.
    const std::string_view referer = req[http::field::referer];
    const std::string ours = origin();
    return referer.substr(0, ours.size() + 1) == ours + "/" && token_in(referer.substr(ours.size()));
}

http::response<http::string_body> LoopbackBrowser::Impl::serve(const http::request<http::string_body>& req) {
    unsigned v = req.version();
    if (auto no = host_refusal(req)) return plain(no->first, v, no->second);
    if (req.method() != http::verb::get && req.method() != http::verb::head)
        return plain(http::status::method_not_allowed, v, "method not allowed\n");
    auto target = window_target(req.target());
    if (!target) return plain(http::status::bad_request, v, "bad request target\n");
    const std::string& path = target->path;
    const std::string& token = target->param;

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
        std::string desktop = options.desktop.empty() ? "" : ",\"desktop\":" + json::encode(options.desktop);
        std::string js = "window.__TW_BOOT__ = {\"label\":" + json::encode(label) + ",\"ws\":" +
                         json::encode("/__tw/ipc?token=" + token) + ",\"storage\":" + storage.items_json() +
                         ",\"carry\":" + (may_carry_over() ? "true" : "false") + desktop + "};\n" + bridge_script();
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
                                           std::string_view text) {
    auto core = app.lock();
    if (!core) return;
    // A frame is one call, or a list of calls (a JSON array of them) that the page made together; each call
    // keeps its own answer, and the answers given while the list is carried out go back together in one frame.
    // The calls' ids as they are met (the bridge writes each id first), so that a frame refused later for its
    // depth is still answered.
    std::vector<uint64_t> ids;
    bool list = false;
    bool id_next = false;
    auto observe = [&](int depth, Json::parse_event_t event, Json& v) {
        if (depth == 0 && event == Json::parse_event_t::array_start) list = true;
        if (depth == (list ? 2 : 1)) {
            if (id_next && event == Json::parse_event_t::value)
                if (auto id = call_id(v)) ids.push_back(*id);
            id_next = event == Json::parse_event_t::key && v.get_ref<const std::string&>() == "id";
        }
        return true;
    };
    auto frame = json::parse_capped(text, observe);
    auto answer = [weak = std::weak_ptr<WsSession>(session)](uint64_t call, bool ok, const std::string& body) {
        if (auto s = weak.lock())
            s->send("{\"id\":" + std::to_string(call) + (ok ? ",\"ok\":" : ",\"err\":") + body + "}");
    };
    if (!frame) {
        log_line(kTag, "refused a frame from window " + json::encode(label) + ": " + frame.error);
        // A call's id given twice counts as it was last given.
        if (!list && ids.size() > 1) ids.erase(ids.begin(), ids.end() - 1);
        session->begin_batch();
        if (frame.too_deep)
            for (uint64_t id : ids) answer(id, false, json::encode(frame.error));
        session->end_batch();
        return;
    }
    if (!frame.value.is_array()) return carry_out(core, session, label, frame.value, answer);
    if (frame.value.empty())
        return log_line(kTag, "refused a frame from window " + json::encode(label) + ": an empty list of calls");
    session->begin_batch();
    for (Json& call : frame.value) carry_out(core, session, label, call, answer);
    session->end_batch();
}

void LoopbackBrowser::Impl::carry_out(const std::shared_ptr<AppCore>& core,
                                      const std::shared_ptr<WsSession>& session, const std::string& label, Json& m,
                                      const std::function<void(uint64_t, bool, const std::string&)>& answer) {
    auto refused = [&](const std::string& why) {
        log_line(kTag, "refused a frame from window " + json::encode(label) + ": " + why);
    };
    if (!m.is_object()) return refused("not a JSON object");
    if (auto change = m.find("storage"); change != m.end() && m.size() == 1)
        return handle_storage(session, label, *change);
    auto id_field = m.find("id");
    if (id_field == m.end() || !call_id(*id_field))
        return refused("`id` is not a whole number from 0 to " + std::to_string(kMaxCallId));
    auto cmd = m.find("cmd");
    if (cmd == m.end() || !cmd->is_string()) return refused("`cmd` is not a text");
    uint64_t call = *call_id(*id_field);
    Responder responder([answer, call](bool ok, std::string body) { answer(call, ok, body); });
    AppHandle handle(core);
    auto window = handle.get_window(label);
    if (!window) {
        responder.reject_text("window not found");
        return;
    }
    auto args = m.find("args");
    Body body(args != m.end() ? std::move(*args) : Json::object());
    handle.invoke(*window, std::move(cmd->get_ref<std::string&>()), std::move(body), std::move(responder));
}

void LoopbackBrowser::Impl::handle_storage(const std::shared_ptr<WsSession>& from, const std::string& label,
                                           const Json& change) {
    TW_ASSERT_ON_THREAD(ioc->get_executor().running_in_this_thread(), "the loop thread");
    auto frame = storage.apply(change);
    if (!frame) {
        log_line(kTag, "refused a storage change from window " + json::encode(label) + ": " + frame.error());
        return;
    }
    if (frame->empty()) return;
    // The other pages learn of it; the page that made it holds it already.
    std::vector<std::shared_ptr<WsSession>> others;
    {
        std::lock_guard lk(mutex);
        for (auto& [l, e] : windows)
            for (auto& w : e.sessions)
                if (auto s = w.lock(); s && s != from) others.push_back(s);
    }
    for (auto& s : others) s->send(*frame);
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
    auto& acceptor = *impl_->acceptor;
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return err("cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port) + ": " + ec.message());
    impl_->port = acceptor.local_endpoint().port();
    if (!impl_->options.carry_over_port) impl_->storage.nothing_to_carry();
    impl_->accept();
    return {};
}

void LoopbackBrowser::stop() {
    Impl& impl = *impl_;
    if (impl.stopped) return;
    impl.stopped = true;
    beast::error_code ec;
    impl.acceptor->close(ec);
    impl.acceptor.reset();
    impl.accept_pause.reset();
    // What still waits in the context (the connections and their handlers, which hold this server) goes with
    // the context, once the event loop lets go of it too.
    impl.ioc.reset();
}

uint16_t LoopbackBrowser::port() const { return impl_->port; }

std::optional<std::string> LoopbackBrowser::window_url(const std::string& label) const {
    std::lock_guard lk(impl_->mutex);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return std::nullopt;
    return impl_->url_of(it->second);
}

std::shared_ptr<boost::asio::io_context> LoopbackBrowser::io_context() { return impl_->ioc; }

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
