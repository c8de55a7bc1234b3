#include "put_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tw::fakes {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

struct PutServer::Impl {
    PutServerOptions options;
    net::io_context io;
    tcp::acceptor acceptor{io};
    uint16_t port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<PutRequest> requests;
    std::vector<tcp::socket> unanswered;
    std::condition_variable released_cv;
    bool released = false;

    // Reads the body up to the hold, then waits until the server is released (or goes).
    void hold(tcp::socket& socket, beast::flat_buffer& buffer,
              http::request_parser<http::string_body>& parser, error_code& ec) {
        while (!ec && !parser.is_done() && parser.get().body().size() < *options.hold_after)
            http::read_some(socket, buffer, parser, ec);
        std::unique_lock lk(mutex);
        released_cv.wait(lk, [this] { return released; });
    }

    void accept() {
        acceptor.async_accept([this](error_code ec, tcp::socket socket) {
            if (ec) return;
            serve(socket);
            accept();
        });
    }

    // One request per connection, read and answered in place; a client that sends "Expect: 100-continue"
    // gets the interim answer before its body is read.
    void serve(tcp::socket& socket) {
        error_code ec;
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(256u << 20);
        http::read_header(socket, buffer, parser, ec);
        if (ec) return;
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            net::write(socket, net::buffer(kContinue), ec);
            if (ec) return;
        }
        if (options.hold_after) hold(socket, buffer, parser, ec);
        if (!ec && !parser.is_done()) http::read(socket, buffer, parser, ec);
        if (ec) return;
        const auto& request = parser.get();
        {
            std::lock_guard lk(mutex);
            requests.push_back({std::string(request.method_string()), std::string(request.target()),
                                std::string(request[http::field::content_type]), request.body()});
        }
        if (!options.answer) {
            unanswered.push_back(std::move(socket));
            return;
        }
        http::response<http::empty_body> response{static_cast<http::status>(options.status), 11};
        response.set(http::field::content_type, "text/plain");
        if (!options.location.empty()) response.set(http::field::location, options.location);
        response.keep_alive(false);
        response.content_length(options.body.size() * options.body_repeat);
        http::response_serializer<http::empty_body> head{response};
        http::write_header(socket, head, ec);
        for (uint64_t i = 0; i < options.body_repeat && !ec; ++i)
            net::write(socket, net::buffer(options.body), ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }
};

Result<std::unique_ptr<PutServer>> PutServer::start(PutServerOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    error_code ec;
    const tcp::endpoint at(net::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(at.protocol(), ec);
    // A small receive buffer (taken over by every accepted connection) keeps what a held body has sent
    // close to what was read of it.
    if (!ec && impl->options.hold_after)
        impl->acceptor.set_option(net::socket_base::receive_buffer_size(64 * 1024), ec);
    if (!ec) impl->acceptor.bind(at, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return err("put server: " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    impl->accept();
    impl->thread = std::thread([raw = impl.get()] { raw->io.run(); });
    return std::unique_ptr<PutServer>(new PutServer(std::move(impl)));
}

PutServer::PutServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PutServer::~PutServer() {
    release();
    impl_->io.stop();
    impl_->thread.join();
}

uint16_t PutServer::port() const {
    return impl_->port;
}

std::string PutServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::vector<PutRequest> PutServer::requests() const {
    std::lock_guard lk(impl_->mutex);
    return impl_->requests;
}

void PutServer::release() {
    {
        std::lock_guard lk(impl_->mutex);
        impl_->released = true;
    }
    impl_->released_cv.notify_all();
}

}  // namespace tw::fakes
