#include "app/program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/assembly.hpp"
#include "base/log.hpp"
#include "config/context.hpp"
#include "config/paths.hpp"
#include "desktop/real_desktop.hpp"
#include "host/desktop_webview.hpp"
#include "host/loopback.hpp"
#include "host/plugins/desktop.hpp"
#include "linux/secret_service_store.hpp"
#include "permissions/fs_scope.hpp"
#include "posix/process.hpp"
#include "sim/world.hpp"

namespace tw::app {

namespace {

[[noreturn]] void fail(const std::string& text) {
    log_line("", text);
    std::exit(1);
}

// The transport's settings shared by both desktops: the port TALLOWICK_PORT names (any free one otherwise)
// and the address file in the user's private runtime folder.
host::LoopbackOptions transport_options() {
    host::LoopbackOptions options;
    auto port = config::port_setting(std::getenv("TALLOWICK_PORT"));
    if (!port) fail(port.error());
    options.port = *port;
    if (auto dir = permissions::user_temp_dir()) options.address_file = *dir / "windows.json";
    return options;
}

[[noreturn]] void end_run(int code, char** argv) {
    if (code == host::kRestartExitCode) {
        // The executable by its name, so that a restart after a package update starts the new program: the
        // link then names the replaced file with " (deleted)" after it.
        std::error_code ec;
        std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        constexpr std::string_view kReplaced = " (deleted)";
        if (!ec && exe.size() > kReplaced.size() && exe.ends_with(kReplaced)) {
            exe.resize(exe.size() - kReplaced.size());
            execv(exe.c_str(), argv);
        }
        execv("/proc/self/exe", argv);
        host::panic("failed to restart the application");
    }
    std::exit(code);
}

[[noreturn]] void run_simulated(const char* world_file, std::vector<std::string> args,
                                const std::filesystem::path& socket, char** argv) {
    auto loaded = platform::sim::load_world(world_file);
    if (!loaded) host::panic(loaded.error());
    platform::sim::World world = std::move(*loaded);
    host::LoopbackOptions options = transport_options();
    options.on_address = [](const std::string& label, const std::string& url) {
        log_line("[tallowick]", "window \"" + label + "\": open " + url);
    };
    auto browser = std::make_shared<host::LoopbackBrowser>(std::move(options));
    if (auto started = browser->start(); !started) host::panic(started.error());
    world.credentials = std::make_shared<platform::linux_desktop::SecretServiceStore>();
    world.processes = platform::posix::make_processes();
    auto app = build_app(Environment{world.services(), browser, std::move(args), socket});
    int code = app->run(&on_run_event);
    browser->stop();
    app.reset();
    end_run(code, argv);
}

// The web views' own folder in the application data folder (their storage, the port they were served on).
std::optional<std::filesystem::path> webview_dir() {
    auto data = ensure_app_data_dir();
    if (!data) return std::nullopt;
    auto dir = *data / "webview";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::nullopt;
    ::chmod(dir.c_str(), 0700);
    return dir;
}

// The pages keep their storage per origin, so the windows are served on the same port as last time when it is
// free, and on any free port otherwise.
std::shared_ptr<host::LoopbackBrowser> start_transport(const std::optional<std::filesystem::path>& dir) {
    host::LoopbackOptions options = transport_options();
    options.desktop = "linux";
    bool chosen = options.port != 0;
    std::optional<std::filesystem::path> port_file;
    if (dir) port_file = *dir / "port";
    if (!chosen && port_file) {
        std::ifstream in(*port_file);
        std::string text;
        if (in >> text)
            if (auto last = config::port_setting(text.c_str()); last && *last != 0) options.port = *last;
    }
    auto transport = std::make_shared<host::LoopbackBrowser>(options);
    auto started = transport->start();
    if (!started && !chosen && options.port != 0) {
        options.port = 0;
        transport = std::make_shared<host::LoopbackBrowser>(options);
        started = transport->start();
    }
    if (!started) host::panic(started.error());
    if (!chosen && port_file) std::ofstream(*port_file) << transport->port() << "\n";
    log_line("[tallowick]",
             "the windows' pages are served on http://127.0.0.1:" + std::to_string(transport->port()));
    return transport;
}

[[noreturn]] void run_desktop(int argc, char** argv, std::vector<std::string> args,
                              const std::filesystem::path& socket) {
    platform::desktop::prepare_threads();
    if (!platform::desktop::display_available()) fail(platform::desktop::kNoDisplay);
    auto dir = webview_dir();
    platform::gtk::WebViewOptions webview_options;
    if (dir) webview_options.data_dir = *dir;
    if (const char* proxy = std::getenv("TALLOWICK_WEBVIEW_PROXY"); proxy && *proxy) webview_options.proxy = proxy;
    if (const char* cert = std::getenv("TALLOWICK_WEBVIEW_CERT"); cert && *cert)
        webview_options.trusted_certificate = cert;
    auto desktop = platform::desktop::open_real_desktop(&argc, &argv, std::move(webview_options));
    if (!desktop) fail(desktop.error());
    auto transport = start_transport(dir);
    auto webview = std::make_shared<host::DesktopWebview>(transport, desktop->windows);
    auto app = build_app(Environment{desktop->services, webview, std::move(args), socket});
    // GTK's main loop has the main thread; the application's event loop runs beside it, and each hands the
    // other work through its queue.
    int code = 0;
    std::thread loop([&] {
        code = app->run(&on_run_event);
        desktop->ui->quit();
    });
    desktop->ui->run();
    loop.join();
    transport->stop();
    app.reset();
    end_run(code, argv);
}

}  // namespace

void run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto socket = default_instance_socket();
    if (!socket) host::panic("no private folder for the single-instance channel: " + socket.error());
    // A later launch needs no desktop: it hands its command line over and ends.
    auto handed = host::hand_over_to_running_instance(*socket, args);
    if (!handed) fail(handed.error());
    if (*handed) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (const char* world = std::getenv("TALLOWICK_WORLD"); world && *world)
        run_simulated(world, std::move(args), *socket, argv);
    run_desktop(argc, argv, std::move(args), *socket);
}

}  // namespace tw::app
