// Assembly of the whole application on the framework, shared by the program and the scenario driver.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"

namespace tw::app {

struct Environment {
    platform::Services platform;
    std::shared_ptr<host::WebviewBackend> webview;
    // The command line the program was started with.
    std::vector<std::string> args;
    // Where the single-instance channel lives; none: a private one of this process.
    std::optional<std::filesystem::path> instance_socket;
};

// The single-instance channel of this user: $TALLOWICK_INSTANCE_SOCKET, else "instance.sock" in the user's
// private runtime folder.
Result<std::filesystem::path> default_instance_socket();

// The builder with the plug-ins, the dictation session, the router and the setup hook registered.
host::Builder make_builder(const Environment& env);
// The built-in context, created on its own thread with an 8 MiB stack; ends the process when creation fails.
host::Context create_context();
// The application built from the context; ends the process when building fails.
std::unique_ptr<host::App> build_app(Environment env);
// SIGTERM, SIGINT and SIGHUP quit the application from now on: the event loop ends (the run callback lets
// that exit through), and the caller of `run` then stops what the owner holds (`Owner::stop_all`: every
// recording finished as its stop finishes it) before the program exits. The watch is one of the owner's parts.
void quit_on_signals(const host::AppHandle& app);
// Lets only the restart code, and a quit that the owner was asked for (`Owner::request_quit`), end the event
// loop.
void on_run_event(const host::AppHandle& app, const host::RunEvent& event);


}  // namespace tw::app
