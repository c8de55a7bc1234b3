#include "updater_https.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <charconv>

namespace tw::host::updater {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int kMaxRedirects = 5;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    (void)net::ip::make_address(host, ec);
    return !ec;
}

std::string authority_of(const HttpsUrl& url) {
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    return url.port == 443 ? host : host + ":" + std::to_string(url.port);
}

std::string text_of(const HttpsUrl& url) {
    return "https://" + authority_of(url) + url.target;
}

// Runs one asynchronous operation on the connection's own context to its end; the stream's expiry bounds it.
template <class Start>
error_code run(net::io_context& ioc, Start start) {
    error_code out = net::error::would_block;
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

Result<HttpsUrl> redirect_target(const HttpsUrl& from, std::string_view location) {
    if (location.empty()) return err("a redirect from " + text_of(from) + " names no address");
    if (location.substr(0, 2) == "//") return parse_https_url("https:" + std::string(location));
    if (location[0] == '/') {
        HttpsUrl next = from;
        next.target = std::string(location.substr(0, location.find('#')));
        return next;
    }
    return parse_https_url(location);
}

template <class Response>
std::string status_text(const HttpsUrl& url, const Response& res) {
    return text_of(url) + " answered with status " + std::to_string(res.result_int()) + " " +
           std::string(res.reason());
}

}  // namespace

Result<HttpsUrl> parse_https_url(std::string_view text) {
    auto bad = [&](std::string_view why) {
        return err("invalid update address \"" + std::string(text) + "\": " + std::string(why));
    };
    auto colon = text.find("://");
    if (colon == std::string_view::npos) return bad("not an absolute URL");
    std::string scheme = lower(text.substr(0, colon));
    if (scheme != "https")
        return err("refusing the update address \"" + std::string(text) + "\": only https is allowed");
    std::string_view rest = text.substr(colon + 3);
    size_t auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view tail = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
    if (authority.find('@') != std::string_view::npos) return bad("user information is not allowed");
    HttpsUrl url;
    std::string_view port_text;
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return bad("unclosed IPv6 address");
        url.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return bad("unexpected text after the IPv6 address");
            port_text = after.substr(1);
        }
        error_code ec;
        (void)net::ip::make_address_v6(url.host, ec);
        if (ec) return bad("invalid IPv6 address");
    } else {
        auto c = authority.find(':');
        url.host = std::string(authority.substr(0, c));
        if (c != std::string_view::npos) port_text = authority.substr(c + 1);
    }
    if (url.host.empty()) return bad("no host");
    for (char ch : url.host)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == '%' || ch == '\\') return bad("invalid host");
    if (authority.find(':') != std::string_view::npos && port_text.empty() && authority[0] != '[')
        return bad("empty port");
    if (!port_text.empty()) {
        unsigned value = 0;
        auto r = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (r.ec != std::errc() || r.ptr != port_text.data() + port_text.size() || value == 0 ||
            value > 65535)
            return bad("invalid port");
        url.port = static_cast<uint16_t>(value);
    }
    tail = tail.substr(0, tail.find('#'));
    url.target = tail.empty() || tail[0] != '/' ? "/" + std::string(tail) : std::string(tail);
    for (char ch : url.target)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7f) return bad("invalid character in the path");
    return url;
}

struct HttpsClient::Impl {
    HttpsSettings settings;
    ssl::context ctx{ssl::context::tlsv12_client};
};

// One request on its own connection.
class Exchange {
public:
    Exchange(HttpsClient::Impl& client, const HttpsUrl& url)
        : client_(client), url_(url), stream_(ioc_, client.ctx) {}

    // Connects, verifies the server and sends the request.
    Result<void> open(std::string_view accept) {
        SSL* ssl = stream_.native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (is_ip_literal(url_.host)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str()) != 1)
                return err("invalid host " + url_.host);
        } else {
            if (SSL_set_tlsext_host_name(ssl, url_.host.c_str()) != 1)
                return err("invalid host name " + url_.host);
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), 0) != 1)
                return err("invalid host name " + url_.host);
        }
        stream_.set_verify_mode(ssl::verify_peer);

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
        if (ec == beast::error::timeout) return err("timed out connecting to " + authority_of(url_));
        if (ec) return err("failed to connect to " + authority_of(url_) + ": " + ec.message());
        ec = run(ioc_, [&](auto handler) { stream_.async_handshake(ssl::stream_base::client, handler); });
        if (ec) {
            long verified = SSL_get_verify_result(ssl);
            if (verified != X509_V_OK)
                return err("the certificate of " + url_.host +
                           " could not be verified: " + X509_verify_cert_error_string(verified));
            if (ec == beast::error::timeout)
                return err("timed out in the TLS handshake with " + authority_of(url_));
            return err("the TLS handshake with " + authority_of(url_) + " failed: " + ec.message());
        }

        http::request<http::empty_body> req{http::verb::get, url_.target, 11};
        req.set(http::field::host, authority_of(url_));
        req.set(http::field::user_agent, client_.settings.user_agent);
        req.set(http::field::accept, accept);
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
        std::string head = std::string(what) + " " + text_of(url_);
        if (ec == beast::error::timeout) return err(head + " timed out");
        return err(head + " failed: " + ec.message());
    }

private:
    HttpsClient::Impl& client_;
    HttpsUrl url_;
    net::io_context ioc_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
};

Result<std::shared_ptr<HttpsClient>> HttpsClient::create(HttpsSettings settings) {
    auto impl = std::make_unique<Impl>();
    impl->settings = std::move(settings);
    error_code ec;
    impl->ctx.set_default_verify_paths(ec);
    if (ec) return err("failed to load the system's trusted certificates: " + ec.message());
    for (const auto& pem : impl->settings.extra_trust_anchors_pem) {
        impl->ctx.add_certificate_authority(net::buffer(pem), ec);
        if (ec) return err("failed to add a trusted certificate: " + ec.message());
    }
    impl->ctx.set_verify_mode(ssl::verify_peer);
    return std::shared_ptr<HttpsClient>(new HttpsClient(std::move(impl)));
}

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::~HttpsClient() = default;

Result<std::string> HttpsClient::get_text(std::string_view url_text, size_t max_body) const {
    auto url = parse_https_url(url_text);
    if (!url) return std::move(url).take_error();
    for (int hop = 0;; ++hop) {
        Exchange ex(*impl_, *url);
        if (auto r = ex.open("application/json"); !r) return std::move(r).take_error();
        http::response_parser<http::string_body> parser;
        parser.body_limit(max_body);
        error_code ec = ex.read(parser);
        if (ec == http::error::body_limit)
            return err("the answer of " + text_of(*url) + " is larger than " + std::to_string(max_body) +
                       " bytes");
        if (ec) return ex.fail("reading the answer of", ec);
        auto& res = parser.get();
        if (is_redirect(res.result())) {
            if (hop == kMaxRedirects) return err("too many redirects from " + std::string(url_text));
            auto next = redirect_target(*url, res[http::field::location]);
            if (!next) return std::move(next).take_error();
            url = std::move(next);
            continue;
        }
        if (res.result() != http::status::ok) return err(status_text(*url, res));
        return std::move(res.body());
    }
}

Result<void> HttpsClient::get_stream(std::string_view url_text, const Sink& sink) const {
    auto url = parse_https_url(url_text);
    if (!url) return std::move(url).take_error();
    for (int hop = 0;; ++hop) {
        Exchange ex(*impl_, *url);
        if (auto r = ex.open("application/octet-stream"); !r) return std::move(r).take_error();
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(boost::none);
        error_code ec = ex.read_header(parser);
        if (ec) return ex.fail("reading the answer of", ec);
        auto& res = parser.get();
        if (is_redirect(res.result())) {
            if (hop == kMaxRedirects) return err("too many redirects from " + std::string(url_text));
            auto next = redirect_target(*url, res[http::field::location]);
            if (!next) return std::move(next).take_error();
            url = std::move(next);
            continue;
        }
        if (res.result() != http::status::ok) return err(status_text(*url, res));
        auto length = parser.content_length();
        if (auto r = sink.started(length ? std::optional<uint64_t>(*length) : std::nullopt); !r) return r;
        std::vector<uint8_t> buf(1 << 16);
        while (!parser.is_done()) {
            res.body().data = buf.data();
            res.body().size = buf.size();
            ec = ex.read(parser);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) return ex.fail("downloading", ec);
            size_t n = buf.size() - res.body().size;
            if (n == 0) continue;
            if (auto r = sink.chunk(std::span<const uint8_t>(buf.data(), n)); !r) return r;
        }
        return {};
    }
}

}  // namespace tw::host::updater
