#include "app/program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "app/assembly.hpp"
#include "app/owner.hpp"
#include "app/command_line.hpp"
#include "base/log.hpp"
#include "base/private_umask.hpp"
#include "base/test_settings.hpp"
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

// The transport's settings shared by both desktops: the port TALLOWICK_PORT names (any free one otherwise),
// the address file in the user's private runtime folder, and the pages' storage in the data folder.
host::LoopbackOptions transport_options() {
    host::LoopbackOptions options;
    auto port = config::port_setting(std::getenv("TALLOWICK_PORT"));
    if (!port) fail(port.error());
    options.port = *port;
    if (auto dir = permissions::user_temp_dir()) options.address_file = *dir / "windows.json";
    if (auto data = ensure_app_data_dir()) options.storage_file = *data / "page-storage.json";
    return options;
}

// What the application owns is stopped once its event loop has ended: every recording finished as its stop
// finishes it, the threads joined.
void stop_everything(host::App& app) {
    if (auto owner = app.handle().try_state<Owner>()) owner->stop_all();
}

// The user id of whoever listens on the port of this machine (IPv4 or IPv6), from /proc/net; none when nobody
// does or it cannot be told.
std::optional<uid_t> port_holder(uint16_t port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            uid_t uid = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
            if (state == "0A" && local.size() > 5 && local.ends_with(wanted)) return uid;
        }
    }
    return std::nullopt;
}

[[noreturn]] void end_run(int code, char** argv) {
    if (code == host::kRestartExitCode) {
        // The new program starts as this one did, and keeps its files private itself.
        ::umask(user_umask());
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
    // The simulated desktop's pages kept their settings in the browser's storage of the origin they were on.
    options.carry_over_port = 0;
    options.on_address = [](const std::string& label, const std::string& url) {
        log_line("[tallowick]", "window \"" + label + "\": open " + url);
    };
    auto browser = std::make_shared<host::LoopbackBrowser>(std::move(options));
    if (auto started = browser->start(); !started) host::panic(started.error());
    world.credentials = std::make_shared<platform::linux_desktop::SecretServiceStore>();
    world.processes = platform::posix::make_processes();
    auto app = build_app(Environment{world.services(), browser, std::move(args), socket});
    quit_on_signals(app->handle());
    int code = app->run(&on_run_event);
    stop_everything(*app);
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

// The windows are served on the port of the last run when it is free, and on any free port otherwise. The
// pages' settings no longer depend on it (the transport keeps them), but earlier versions left them in the web
// view's storage of that port's origin, which a page carries over once it is served there: so a port that
// another program holds is reported, and stays the one to try at the next start until then.
std::shared_ptr<host::LoopbackBrowser> start_transport(const std::optional<std::filesystem::path>& dir) {
    host::LoopbackOptions options = transport_options();
    options.desktop = "linux";
    bool chosen = options.port != 0;
    std::optional<std::filesystem::path> port_file;
    if (dir) port_file = *dir / "port";
    std::optional<uint16_t> last;
    if (port_file) {
        std::ifstream in(*port_file);
        std::string text;
        if (in >> text)
            if (auto read = config::port_setting(text.c_str()); read && *read != 0) last = *read;
    }
    options.carry_over_port = last;
    if (!chosen && last) options.port = *last;
    auto transport = std::make_shared<host::LoopbackBrowser>(options);
    auto started = transport->start();
    if (!started && !chosen && last) {
        const auto holder = port_holder(*last);
        const std::string who = !holder ? "another program"
                                : *holder == ::getuid()
                                    ? "another program of yours"
                                    : "a program of another user (uid " + std::to_string(*holder) + ")";
        options.port = 0;
        transport = std::make_shared<host::LoopbackBrowser>(options);
        started = transport->start();
        if (started)
            log_line("[tallowick]", "the port of the last run, 127.0.0.1:" + std::to_string(*last) +
                                        ", is held by " + who + "; the windows are served on port " +
                                        std::to_string(transport->port()) +
                                        " this time, with the pages' settings as they were");
    }
    if (!started) host::panic(started.error());
    if (!chosen && port_file && (!last || transport->port() == *last))
        std::ofstream(*port_file) << transport->port() << "\n";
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
    if (auto proxy = test_setting("TALLOWICK_WEBVIEW_PROXY")) webview_options.proxy = *proxy;
    if (auto cert = test_setting("TALLOWICK_WEBVIEW_CERT")) webview_options.trusted_certificate = *cert;
    auto desktop = platform::desktop::open_real_desktop(&argc, &argv, std::move(webview_options));
    if (!desktop) fail(desktop.error());
    auto transport = start_transport(dir);
    auto webview = std::make_shared<host::DesktopWebview>(transport, desktop->windows);
    auto app = build_app(Environment{desktop->services, webview, std::move(args), socket});
    quit_on_signals(app->handle());
    // GTK's main loop has the main thread; the application's event loop runs beside it, and each hands the
    // other work through its queue. The recordings are finished while the desktop is still there.
    int code = 0;
    std::thread loop([&] {
        code = app->run(&on_run_event);
        stop_everything(*app);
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
    // Started by the program at its end to keep serving its clipboard: nothing else runs.
    if (platform::desktop::is_clipboard_keeper()) std::exit(platform::desktop::run_clipboard_keeper(&argc, &argv));
    std::vector<std::string> args(argv, argv + argc);
    if (auto answer = answer_command_line(args)) {
        std::fputs(answer->text.c_str(), stdout);
        std::fflush(stdout);
        std::_Exit(answer->status);
    }
    // Before anything is written: what the program makes is the user's alone, and what an earlier version
    // left open is closed.
    use_private_umask();
    tighten_app_data_dir();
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
