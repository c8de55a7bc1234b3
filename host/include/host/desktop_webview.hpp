// The desktop web view: every window of the application is a window of the desktop's window system showing its
// page, which it loads over the loopback transport with its token. The transport serves the pages and carries
// the calls and events exactly as for a browser; this backend adds the windows and keeps them in step with the
// framework's window state both ways.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/app.hpp"
#include "host/loopback.hpp"
#include "platform/web_windows.hpp"

namespace tw::host {

class DesktopWebview : public WebviewBackend, public std::enable_shared_from_this<DesktopWebview> {
public:
    DesktopWebview(std::shared_ptr<LoopbackBrowser> transport, std::shared_ptr<platform::WebWindows> windows);

    std::shared_ptr<boost::asio::io_context> io_context() override;
    void attach(const AppHandle& app) override;
    void window_created(const Window& window) override;
    void window_changed(const Window& window) override;
    void window_destroyed(const std::string& label) override;
    void deliver_event(const Window& window, std::string_view event, const std::string& payload_json) override;
    void deliver_callback(const Window& window, uint32_t callback, const std::string& payload_json) override;

private:
    platform::WebWindowEvents events_for(const std::string& label);
    // Runs on the event loop with the window of that label, when it still exists.
    void on_window(const std::string& label, std::function<void(Window&)> fn);

    std::shared_ptr<LoopbackBrowser> transport_;
    std::shared_ptr<platform::WebWindows> windows_;
    std::weak_ptr<AppCore> app_;
    std::mutex mutex_;
    // What each window of the desktop was last told, or last told us: a change is passed on only when it
    // differs, so a move the user made is not sent back as a request.
    std::map<std::string, WindowState> shown_;
};

}  // namespace tw::host
