// The loopback web-view backend: its server started and stopped, and the windows it serves (their tokens and
// addresses, shown and hidden, destroyed) and the callbacks and events sent to their pages.
#include "host/loopback.hpp"

#include "base/json_write.hpp"
#include "loopback_ipc.hpp"

namespace tw::host {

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
