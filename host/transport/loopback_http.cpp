// The loopback server's HTTP connections: accepting them (with a pause while the process has no descriptor left),
// the connections that showed no window's token and the room made among them, each request read and answered,
// and the upgrade of a page's connection to its WebSocket.
#include <chrono>
#include <list>
#include <optional>

#include "base/log.hpp"
#include "base/thread_check.hpp"
#include "loopback_ipc.hpp"

namespace tw::host {

namespace {

// Connections that have not shown a window's token (the browser's own requests for a page's fonts among
// them): how many may be open at once, and how long after it opened one is closed once it waits for a
// request. When one more comes, the oldest of them makes room, so no number of idle sockets keeps a page
// from loading.
constexpr size_t kMaxAnonymous = 64;
constexpr auto kTokenDeadline = std::chrono::milliseconds(1500);
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// How long accepting pauses when the process has no descriptor left.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

}  // namespace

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

}  // namespace tw::host
