// Web-view windows on GTK 3: each window is a top-level GtkWindow holding one WebKitGTK web view.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gtk/ui_thread.hpp"
#include "platform/web_windows.hpp"

namespace tw::platform::gtk {

struct WebViewOptions {
    // Where the web views keep their storage (local storage, caches); none: in memory only.
    std::optional<std::filesystem::path> data_dir;
    // An HTTP proxy ("http://127.0.0.1:PORT") through which the pages reach every host but the loopback one.
    std::optional<std::string> proxy;
    // A PEM server certificate the pages accept for the host names it names, beside the system's trust.
    std::optional<std::filesystem::path> trusted_certificate;
};

// The windows; every call is carried out on the UI thread. Errors of the set-up (a certificate that cannot be
// read) are written to standard error and leave that setting out.
std::shared_ptr<WebWindows> make_web_windows(std::shared_ptr<UiThread> ui, WebViewOptions options);

}  // namespace tw::platform::gtk
