// The loopback browser web view: each window's page is served on http://127.0.0.1:<port>/ from the embedded
// assets, with the content-security policy as a header, the window's script (invoke bridge, initialisation
// scripts, global API scripts) as an external script, and invocations and events over a same-origin WebSocket.
// A random token per window binds a connection to that window's label. The pages' storage is the transport's
// own, the same on every port (LoopbackOptions::storage_file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/app.hpp"

namespace tw::host {

struct LoopbackOptions {
    uint16_t port = 0;  // 0: any free port
    // Where the windows' addresses are written (readable by this user only); none: not written.
    std::optional<std::filesystem::path> address_file;
    // Told of every window's address when the window is created.
    std::function<void(const std::string& label, const std::string& url)> on_address;
    // Serves a plain WebSocket echo at /__tw/echo (for measuring the transport against it).
    bool echo_endpoint = false;
    // The pages' storage (host/page_storage.hpp): the file it is kept in (in the user's data folder); none:
    // kept in memory for this run. Every window's page gets it with its bridge, as
    // `__TALLOWICK_INTERNALS__.storage`.
    std::optional<std::filesystem::path> storage_file;
    // The port of the origin whose local storage earlier versions kept the pages' settings in: a page served on
    // it carries that storage over into the pages' storage, once. 0: whatever port this run serves on; none:
    // there is nothing to carry over.
    std::optional<uint16_t> carry_over_port;
    // The desktop the pages are told they run on (the bridge's `metadata.desktop`): "linux" on the real Linux
    // desktop, so that they name its own dialogs and keys; empty on the simulated one, whose pages say nothing of it.
    std::string desktop;
};

// The policy with the script hashes added to its script-src directive.
std::string csp_with_hashes(std::string_view csp, const std::vector<std::string>& hashes);

class LoopbackBrowser : public WebviewBackend {
public:
    explicit LoopbackBrowser(LoopbackOptions options);
    ~LoopbackBrowser() override;

    // Binds 127.0.0.1; the port is known afterwards. The application's event loop serves the connections.
    Result<void> start();
    // Stops serving; called once the event loop has ended.
    void stop();
    uint16_t port() const;
    // The address that opens the window's page, with its token; nothing for an unknown label.
    std::optional<std::string> window_url(const std::string& label) const;

    std::shared_ptr<boost::asio::io_context> io_context() override;
    void attach(const AppHandle& app) override;
    void window_created(const Window& window) override;
    void window_changed(const Window& window) override;
    void window_destroyed(const std::string& label) override;
    void deliver_event(const Window& window, std::string_view event, const std::string& payload_json) override;
    void deliver_callback(const Window& window, uint32_t callback, const std::string& payload_json) override;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tw::host
