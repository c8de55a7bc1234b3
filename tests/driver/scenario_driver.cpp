// The scenario driver: the whole application in-process on the simulated desktop and the headless web view.
// Reads JSON lines from standard input and writes JSON lines to standard output (see docs/scenario-driver.md).
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/assembly.hpp"
#include "common/json_write.hpp"
#include "host/headless.hpp"
#include "sim/world.hpp"

namespace {

using Json = nlohmann::json;
using namespace tw;

std::mutex out_mutex;

void write_line(const std::string& line) {
    std::lock_guard lk(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void write_error(const std::string& text) { write_line("{\"err\":" + json::encode(text) + "}"); }

// One invocation as a window's page; waits for its answer.
void invoke(const host::AppHandle& app, const Json& line) {
    std::string label = line.value("window", "main");
    if (!line.contains("cmd") || !line["cmd"].is_string()) return write_error("driver: `cmd` must be a string");
    auto window = app.get_window(label);
    if (!window) return write_error("driver: no window `" + label + "`");
    Json args = line.contains("args") ? line["args"] : Json::object();
    std::promise<std::string> answered;
    auto done = answered.get_future();
    host::Responder responder([&answered](bool ok, std::string body) {
        answered.set_value(std::string(ok ? "{\"ok\":" : "{\"err\":") + body + "}");
    });
    app.invoke(*window, line["cmd"].get<std::string>(), host::Body(std::move(args)), responder);
    write_line(done.get());
}

void read_script(const host::AppHandle& app) {
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json line = Json::parse(text, nullptr, false);
        if (line.is_discarded() || !line.is_object()) {
            write_error("driver: not a JSON object: " + text);
        } else if (line.contains("sleep_ms")) {
            if (!line["sleep_ms"].is_number() || line["sleep_ms"].get<double>() < 0) {
                write_error("driver: `sleep_ms` must be a non-negative number");
                continue;
            }
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(line["sleep_ms"].get<double>()));
        } else {
            invoke(app, line);
        }
    }
    app.loop().stop(0);
}

}  // namespace

int main(int argc, char** argv) {
    platform::sim::World world = platform::sim::default_world();
    if (argc > 1) {
        auto loaded = platform::sim::load_world(argv[1]);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().c_str());
            return 2;
        }
        world = std::move(*loaded);
    }
    auto webview = std::make_shared<host::HeadlessWebview>(
        [](const std::string& label, std::string_view event, const std::string& payload) {
            write_line("{\"event\":" + json::encode(event) + ",\"window\":" + json::encode(label) +
                       ",\"payload\":" + payload + "}");
        });
    auto app = app::build_app(app::Environment{world.services(), webview});
    std::thread reader;
    int code = app->run([&](const host::AppHandle& handle, const host::RunEvent& event) {
        if (event.kind() == host::RunEventKind::Ready) reader = std::thread(read_script, handle);
        app::on_run_event(handle, event);
    });
    if (reader.joinable()) reader.join();
    return code;
}
