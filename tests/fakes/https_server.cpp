#include "https_server.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <cstdio>

namespace tw::fakes {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

Route ok(std::string body, bool chunked) {
    Route r;
    r.body = std::move(body);
    r.chunked = chunked;
    return r;
}
Route failing(unsigned status, std::string body) {
    Route r;
    r.status = status;
    r.body = std::move(body);
    return r;
}
Route redirect(unsigned status, std::string location) {
    Route r;
    r.status = status;
    r.location = std::move(location);
    return r;
}
Route hang() {
    Route r;
    r.hang = true;
    return r;
}

namespace {

// N of "bytes=N-".
std::optional<size_t> range_from(std::string_view value) {
    constexpr std::string_view unit = "bytes=";
    if (value.substr(0, unit.size()) != unit || value.back() != '-') return std::nullopt;
    value = value.substr(unit.size(), value.size() - unit.size() - 1);
    size_t n = 0;
    auto r = std::from_chars(value.data(), value.data() + value.size(), n);
    if (r.ec != std::errc() || r.ptr != value.data() + value.size()) return std::nullopt;
    return n;
}

}  // namespace

struct HttpsServer::Impl {
    HttpsServerOptions options;
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool stopping = false;
    std::map<std::string, Route> routes;
    std::vector<std::string> requests;
    std::vector<std::string> ranges;
    std::vector<std::string> versions;
    std::vector<std::thread> connections;

    void accept_loop() {
        for (;;) {
            tcp::socket socket(ioc);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            std::lock_guard lk(mutex);
            if (stopping) return;
            if (ec) continue;
            connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void wait_for_stop() {
        std::unique_lock lk(mutex);
        cv.wait(lk, [&] { return stopping; });
    }

    bool stopped() const {
        std::lock_guard lk(mutex);
        return stopping;
    }

    void serve(tcp::socket socket) {
        if (options.silent) return wait_for_stop();
        boost::system::error_code ec;
        ssl::stream<tcp::socket> stream(std::move(socket), tls);
        stream.handshake(ssl::stream_base::server, ec);
        if (ec) return;
        beast::flat_buffer buffer;
        http::request<http::empty_body> req;
        http::read(stream, buffer, req, ec);
        if (ec) return;
        Route r;
        std::string range(req[http::field::range]);
        {
            std::lock_guard lk(mutex);
            versions.emplace_back(SSL_get_version(stream.native_handle()));
            std::string target(req.target());
            requests.push_back(target);
            ranges.push_back(range);
            auto it = routes.find(target);
            r = it == routes.end() ? failing(404, "not found") : it->second;
        }
        if (r.hang) return wait_for_stop();
        http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
        if (auto from = r.ranges && r.status == 200 && !range.empty() ? range_from(range) : std::nullopt) {
            if (*from >= r.body.size()) {
                res.result(http::status::range_not_satisfiable);
                res.set(http::field::content_range, "bytes */" + std::to_string(r.body.size()));
                r.body.clear();
            } else {
                res.result(http::status::partial_content);
                res.set(http::field::content_range, "bytes " + std::to_string(*from) + "-" +
                                                        std::to_string(r.body.size() - 1) + "/" +
                                                        std::to_string(r.body.size()));
                r.body.erase(0, *from);
            }
        }
        if (r.ranges) res.set(http::field::accept_ranges, "bytes");
        if (!r.location.empty()) res.set(http::field::location, r.location);
        if (r.cut_after && *r.cut_after < r.body.size()) {
            // The whole length announced, part of the body sent, and the connection dropped.
            http::response<http::empty_body> head{res.result(), 11};
            for (const auto& field : res) head.set(field.name_string(), field.value());
            head.content_length(r.body.size());
            http::response_serializer<http::empty_body> sr{head};
            http::write_header(stream, sr, ec);
            if (!ec) net::write(stream, net::buffer(r.body.data(), *r.cut_after), ec);
            stream.lowest_layer().close(ec);
            return;
        }
        if (r.endless) {
            http::response<http::empty_body> head{res.result(), 11};
            head.chunked(true);
            http::response_serializer<http::empty_body> sr{head};
            http::write_header(stream, sr, ec);
            if (r.body.empty()) r.body = std::string(64 * 1024, 'x');
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", r.body.size());
            while (!ec && !stopped()) {
                net::write(stream, net::buffer(std::string(size)), ec);
                if (!ec) net::write(stream, net::buffer(r.body), ec);
                if (!ec) net::write(stream, net::buffer(std::string("\r\n")), ec);
            }
            stream.lowest_layer().close(ec);
            return;
        }
        res.body() = std::move(r.body);
        if (r.chunked)
            res.chunked(true);
        else
            res.prepare_payload();
        http::write(stream, res, ec);
        stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ec);
    }
};

HttpsServer::HttpsServer(const PemPair& pem, HttpsServerOptions options) : impl_(std::make_unique<Impl>()) {
    auto& i = *impl_;
    i.options = options;
    i.tls.use_certificate_chain(net::buffer(pem.cert));
    i.tls.use_private_key(net::buffer(pem.key), ssl::context::pem);
    (void)limit_tls_versions(i.tls.native_handle(), options.tls_min, options.tls_max);
    i.acceptor.open(tcp::v4());
    i.acceptor.set_option(tcp::acceptor::reuse_address(true));
    i.acceptor.bind({net::ip::make_address("127.0.0.1"), 0});
    i.acceptor.listen();
    port_ = i.acceptor.local_endpoint().port();
    i.thread = std::thread([&i] { i.accept_loop(); });
}

HttpsServer::~HttpsServer() {
    auto& i = *impl_;
    {
        std::lock_guard lk(i.mutex);
        i.stopping = true;
    }
    i.cv.notify_all();
    boost::system::error_code ec;
    tcp::socket wake(i.ioc);
    wake.connect({net::ip::make_address("127.0.0.1"), port_}, ec);
    i.thread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lk(i.mutex);
        connections.swap(i.connections);
    }
    for (auto& t : connections) t.join();
}

std::string HttpsServer::url(std::string_view path, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

void HttpsServer::route(const std::string& path, Route r) {
    std::lock_guard lk(impl_->mutex);
    impl_->routes[path] = std::move(r);
}

std::vector<std::string> HttpsServer::requests() const {
    std::lock_guard lk(impl_->mutex);
    return impl_->requests;
}

std::vector<std::string> HttpsServer::ranges() const {
    std::lock_guard lk(impl_->mutex);
    return impl_->ranges;
}

void HttpsServer::clear_requests() {
    std::lock_guard lk(impl_->mutex);
    impl_->requests.clear();
    impl_->ranges.clear();
}

std::vector<std::string> HttpsServer::tls_versions() const {
    std::lock_guard lk(impl_->mutex);
    return impl_->versions;
}

}  // namespace tw::fakes
