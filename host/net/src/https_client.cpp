#include "net/https_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>

#include "net/tls.hpp"

namespace tw::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int kMaxRedirects = 5;

// Runs one asynchronous operation on the connection's own context to its end; the stream's expiry bounds it.
template <class Start>
error_code run(asio::io_context& ioc, Start start) {
    error_code out = asio::error::would_block;
    start([&out](error_code ec, auto&&...) { out = ec; });
    ioc.restart();
    ioc.run();
    return out;
}

bool is_redirect(http::status s) {
    switch (s) {
        case http::status::moved_permanently:
        case http::status::found:
        case http::status::see_other:
        case http::status::temporary_redirect:
        case http::status::permanent_redirect:
            return true;
        default:
            return false;
    }
}

template <class Response>
std::string status_text(const Endpoint& url, const Response& res) {
    return url.text() + " answered with status " + std::to_string(res.result_int()) + " " +
           std::string(res.reason());
}

// The first byte of a "bytes FIRST-LAST/TOTAL" content range.
std::optional<uint64_t> range_start(std::string_view value) {
    constexpr std::string_view unit = "bytes ";
    if (value.substr(0, unit.size()) != unit) return std::nullopt;
    value.remove_prefix(unit.size());
    uint64_t first = 0;
    auto r = std::from_chars(value.data(), value.data() + value.size(), first);
    if (r.ec != std::errc() || r.ptr == value.data() + value.size() || *r.ptr != '-') return std::nullopt;
    return first;
}

}  // namespace

Result<Endpoint> parse_https_url(std::string_view text, std::string_view what) {
    auto parsed = parse_url(text, {{"https"}});
    if (parsed.other_scheme)
        return err("refusing the " + std::string(what) + " \"" + std::string(text) +
                   "\": only https is allowed");
    if (!parsed.endpoint)
        return err("invalid " + std::string(what) + " \"" + std::string(text) + "\": " + parsed.reason);
    return std::move(*parsed.endpoint);
}

struct HttpsClient::Impl {
    HttpsSettings settings;
    std::shared_ptr<ssl::context> ctx;

    Result<Endpoint> parse(std::string_view text) const {
        return parse_https_url(text, settings.address_name);
    }

    // Whether the answer is a redirect, which `url` then names; too many, or one to an address that is not
    // https, fail.
    template <class Response>
    Result<bool> follow(const Response& res, int hop, std::string_view first, Endpoint& url) const {
        if (!is_redirect(res.result())) return false;
        if (hop == kMaxRedirects) return err("too many redirects from " + std::string(first));
        auto next = redirect_target(url, res[http::field::location]);
        if (!next) return std::move(next).take_error();
        url = std::move(*next);
        return true;
    }

    // A redirect's Location: an absolute https URL, or a path on the same server.
    Result<Endpoint> redirect_target(const Endpoint& from, std::string_view location) const {
        if (location.empty()) return err("a redirect from " + from.text() + " names no address");
        if (location.substr(0, 2) == "//") return parse("https:" + std::string(location));
        if (location[0] == '/') return parse("https://" + from.authority() + std::string(location));
        return parse(location);
    }
};

// One request on its own connection.
class Exchange {
  public:
    Exchange(HttpsClient::Impl& client, const Endpoint& url)
        : client_(client), url_(url), stream_(ioc_, *client.ctx) {}

    // Connects, verifies the server and sends the request.
    Result<void> open(std::string_view accept, uint64_t from = 0) {
        SSL* ssl = stream_.native_handle();
        if (auto r = expect_peer(ssl, url_.host); !r) return r;

        tcp::resolver resolver(ioc_);
        tcp::resolver::results_type endpoints;
        error_code ec = run(ioc_, [&](auto handler) {
            resolver.async_resolve(
                url_.host, std::to_string(url_.port),
                [&endpoints, handler](error_code e, tcp::resolver::results_type r) mutable {
                    endpoints = std::move(r);
                    handler(e);
                });
        });
        if (ec) return err("failed to look up " + url_.host + ": " + ec.message());

        auto& tcp_layer = beast::get_lowest_layer(stream_);
        tcp_layer.expires_after(client_.settings.connect_timeout);
        ec = run(ioc_, [&](auto handler) { tcp_layer.async_connect(endpoints, handler); });
        if (ec == beast::error::timeout) return err("timed out connecting to " + url_.authority());
        if (ec) return err("failed to connect to " + url_.authority() + ": " + ec.message());
        ec = run(ioc_, [&](auto handler) { stream_.async_handshake(ssl::stream_base::client, handler); });
        if (ec) return handshake_error(ssl, ec, url_.host, url_.authority());

        http::request<http::empty_body> req{http::verb::get, url_.target, 11};
        req.set(http::field::host, url_.authority());
        req.set(http::field::user_agent, client_.settings.user_agent);
        req.set(http::field::accept, accept);
        if (from > 0) req.set(http::field::range, "bytes=" + std::to_string(from) + "-");
        req.set(http::field::connection, "close");
        tcp_layer.expires_after(client_.settings.read_timeout);
        ec = run(ioc_, [&](auto handler) { http::async_write(stream_, req, handler); });
        if (ec) return fail("sending the request to", ec);
        return {};
    }

    template <class Parser>
    error_code read_header(Parser& parser) {
        beast::get_lowest_layer(stream_).expires_after(client_.settings.read_timeout);
        return run(ioc_, [&](auto handler) { http::async_read_header(stream_, buffer_, parser, handler); });
    }

    template <class Parser>
    error_code read(Parser& parser) {
        beast::get_lowest_layer(stream_).expires_after(client_.settings.read_timeout);
        return run(ioc_, [&](auto handler) { http::async_read(stream_, buffer_, parser, handler); });
    }

    Error fail(std::string_view what, error_code ec) const {
        std::string head = std::string(what) + " " + url_.text();
        if (ec == beast::error::timeout) return err(head + " timed out");
        return err(head + " failed: " + ec.message());
    }

  private:
    HttpsClient::Impl& client_;
    Endpoint url_;
    asio::io_context ioc_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
};

Result<std::shared_ptr<HttpsClient>> HttpsClient::create(HttpsSettings settings) {
    auto impl = std::make_unique<Impl>();
    impl->settings = std::move(settings);
    auto ctx = make_tls_client_context(impl->settings.extra_trust_anchors_pem, impl->settings.environment_trust);
    if (!ctx) return std::move(ctx).take_error();
    impl->ctx = std::move(*ctx);
    return std::shared_ptr<HttpsClient>(new HttpsClient(std::move(impl)));
}

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::~HttpsClient() = default;

Result<std::string> HttpsClient::get_text(std::string_view url_text, size_t max_body) const {
    auto url = impl_->parse(url_text);
    if (!url) return std::move(url).take_error();
    for (int hop = 0;; ++hop) {
        Exchange ex(*impl_, *url);
        if (auto r = ex.open("application/json"); !r) return std::move(r).take_error();
        http::response_parser<http::string_body> parser;
        parser.body_limit(max_body);
        error_code ec = ex.read(parser);
        if (ec == http::error::body_limit)
            return err("the answer of " + url->text() + " is larger than " + std::to_string(max_body) +
                       " bytes");
        if (ec) return ex.fail("reading the answer of", ec);
        auto& res = parser.get();
        auto moved = impl_->follow(res, hop, url_text, *url);
        if (!moved) return std::move(moved).take_error();
        if (*moved) continue;
        if (res.result() != http::status::ok) return err(status_text(*url, res));
        return std::move(res.body());
    }
}

Result<void> HttpsClient::get_stream(std::string_view url_text, const Sink& sink, uint64_t from) const {
    auto url = impl_->parse(url_text);
    if (!url) return std::move(url).take_error();
    for (int hop = 0;; ++hop) {
        Exchange ex(*impl_, *url);
        if (auto r = ex.open("application/octet-stream", from); !r) return std::move(r).take_error();
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(boost::none);
        error_code ec = ex.read_header(parser);
        if (ec) return ex.fail("reading the answer of", ec);
        auto& res = parser.get();
        auto moved = impl_->follow(res, hop, url_text, *url);
        if (!moved) return std::move(moved).take_error();
        if (*moved) continue;
        // A range the server cannot serve (the file changed, or it is complete already): the whole again.
        if (from > 0 && res.result() == http::status::range_not_satisfiable) {
            from = 0;
            continue;
        }
        bool resumed = false;
        if (from > 0 && res.result() == http::status::partial_content) {
            if (range_start(res[http::field::content_range]) != from)
                return err(url->text() + " answered with a range other than the one asked for");
            resumed = true;
        } else if (res.result() != http::status::ok) {
            return err(status_text(*url, res));
        }
        if (sink.answered)
            sink.answered(resumed, resumed || beast::iequals(res[http::field::accept_ranges], "bytes"));
        auto length = parser.content_length();
        if (auto r = sink.started(length ? std::optional<uint64_t>(*length) : std::nullopt); !r) return r;
        std::vector<uint8_t> buf(1 << 16);
        while (!parser.is_done()) {
            res.body().data = buf.data();
            res.body().size = buf.size();
            ec = ex.read(parser);
            if (ec == http::error::need_buffer) ec = {};
            // What arrived before a failure is handed on too, so that a resumed download misses none of it.
            size_t n = buf.size() - res.body().size;
            if (n > 0)
                if (auto r = sink.chunk(std::span<const uint8_t>(buf.data(), n)); !r) return r;
            if (ec) return ex.fail("downloading", ec);
        }
        return {};
    }
}

}  // namespace tw::net
