// A page's WebSocket connection to the loopback server: the frames it sends are its calls (handled by
// LoopbackBrowser::Impl::handle_message, loopback_ipc.cpp), and what is sent to it waits in its outbox.
#pragma once

#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "loopback_impl.hpp"

namespace tw::host {

namespace websocket = beast::websocket;

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket socket, std::shared_ptr<LoopbackBrowser::Impl> impl, std::string label)
        : ws_(std::move(socket)), impl_(std::move(impl)), label_(std::move(label)) {}

    void run(http::request<http::string_body> req);

    // Queues a text frame; safe from any thread. On the loop thread the write starts at once.
    void send(std::string text);

    // From begin_batch to end_batch (on the loop thread, while a page's list of calls is carried out), what is
    // queued from the loop thread is held and then sent as one frame: a JSON array of the messages in their
    // order, or the one message as it is. What other threads send comes afterwards, as always.
    void begin_batch() { batching_ = true; }
    void end_batch();

    void close();

private:
    void read();

    // On the loop thread.
    void queue(std::string text);

    // Ends the connection at once and lets go of everything queued on it.
    void drop();

    void write_next();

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

}  // namespace tw::host
