// The loopback server's state behind LoopbackBrowser, shared by the files that serve its connections: the HTTP
// connections and the pages (loopback_http.cpp, loopback_pages.cpp), the pages' WebSocket calls
// (loopback_ipc.cpp), the address file (loopback_addresses.cpp) and the web-view backend (loopback.cpp).
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/serving.hpp"
#include "base/json_read.hpp"
#include "host/loopback.hpp"
#include "host/page_storage.hpp"
#include "loopback_tokens.hpp"

namespace tw::host {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::string_view kTag = "loopback:";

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

}  // namespace tw::host
