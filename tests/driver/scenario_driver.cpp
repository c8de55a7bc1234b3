// The scenario driver: the whole application in-process on the simulated desktop and the headless web view.
// Reads JSON lines from standard input and writes JSON lines to standard output (see docs/scenario-driver.md).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

#include "app/assembly.hpp"
#include "app/shell.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/private_umask.hpp"
#include "config/paths.hpp"
#include "desktop_controls.hpp"
#include "host/headless.hpp"
#include "host/loopback.hpp"
#include "linux/secret_service_store.hpp"
#include "meeting/detector.hpp"
#include "posix/process.hpp"
#include "sim/memory_credentials.hpp"
#include "sim/world.hpp"

namespace {

using Json = nlohmann::json;
using namespace tw;

std::mutex out_mutex;
// While `until` runs a line on the reader thread, that line's answer lands here instead of the output.
thread_local std::string* captured_answer = nullptr;

void write_line(const std::string& line) {
    if (captured_answer) {
        *captured_answer = line;
        return;
    }
    std::lock_guard lk(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void write_error(const std::string& text) { write_line("{\"err\":" + json::encode(text) + "}"); }

// The events printed so far, counted by window and name, for `wait_event`.
std::mutex events_mutex;
std::condition_variable events_changed;
std::map<std::pair<std::string, std::string>, size_t> events_seen;

void count_event(const std::string& window, std::string_view event) {
    {
        std::lock_guard lk(events_mutex);
        ++events_seen[{window, std::string(event)}];
    }
    events_changed.notify_all();
}

// Waits (up to 10 s) until `count` events of the name have been printed for the window.
void wait_event(const Json& args) {
    if (!args.contains("event") || !args["event"].is_string())
        return write_error("driver: `wait_event` needs a string `event`");
    const Json count = args.value("count", Json(1u));
    if (!count.is_number_unsigned()) return write_error("driver: `wait_event` needs a non-negative integer `count`");
    const std::pair<std::string, std::string> key{args.value("window", "main"), args["event"].get<std::string>()};
    const size_t wanted = count.get<size_t>();
    std::unique_lock lk(events_mutex);
    if (events_changed.wait_for(lk, std::chrono::seconds(10), [&] { return events_seen[key] >= wanted; }))
        return write_line("{\"ok\":null}");
    write_error("driver: fewer than " + std::to_string(wanted) + " events `" + key.second + "` for the window `" +
                key.first + "`");
}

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

Json object_arg(const Json& line, const char* key) {
    const Json& v = line[key];
    return v.is_object() ? v : Json::object();
}

// Waits until the event loop has run what was posted to it before.
void settle(const host::AppHandle& app) {
    std::promise<void> done;
    auto f = done.get_future();
    if (app.loop().post([&] { done.set_value(); })) f.wait();
}

void answer_control(const host::AppHandle& app, bool ok, const std::string& error) {
    settle(app);
    ok ? write_line("{\"ok\":null}") : write_error(error);
}

// The microphone in manual pacing delivers `frames` frames to every playing stream, once at least `streams`
// streams play (waiting up to 10 s); answers how many streams delivered.
void feed_microphone(platform::sim::SimMicrophone& mic, const Json& args) {
    const Json frames = args.value("frames", Json(0u)), streams = args.value("streams", Json(1u));
    if (!frames.is_number_unsigned() || !streams.is_number_unsigned())
        return write_error("driver: `feed_microphone` needs non-negative integers `frames` and `streams`");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mic.playing_streams() < streams.get<size_t>() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (mic.playing_streams() < streams.get<size_t>())
        return write_error("driver: fewer than " + std::to_string(streams.get<size_t>()) + " microphone streams play");
    write_line("{\"ok\":" + std::to_string(mic.feed(frames.get<size_t>())) + "}");
}

// The user, another program or a second launch acting on the simulated desktop.
bool desktop_control(const host::AppHandle& app, platform::sim::World& world, const Json& line) {
    if (line.contains("hotkey")) {
        Json h = object_arg(line, "hotkey");
        std::string keys = h.value("keys", "Ctrl+Shift+Space");
        auto state = h.value("state", "Pressed") == "Released" ? platform::KeyState::Released : platform::KeyState::Pressed;
        answer_control(app, world.hotkeys->send(keys, state), "driver: no hotkey `" + keys + "` is registered");
        return true;
    }
    if (line.contains("tray")) {
        Json t = object_arg(line, "tray");
        platform::TrayEvent e;
        std::string kind = t.value("event", "click"), button = t.value("button", "left");
        e.kind = kind == "double_click" ? platform::TrayEvent::Kind::DoubleClick
                 : kind == "enter"      ? platform::TrayEvent::Kind::Enter
                 : kind == "move"       ? platform::TrayEvent::Kind::Move
                 : kind == "leave"      ? platform::TrayEvent::Kind::Leave
                                        : platform::TrayEvent::Kind::Click;
        e.button = button == "right" ? platform::MouseButton::Right
                   : button == "middle" ? platform::MouseButton::Middle
                                        : platform::MouseButton::Left;
        e.state = t.value("state", "up") == "down" ? platform::ButtonState::Down : platform::ButtonState::Up;
        std::string id = t.value("id", "main-tray");
        answer_control(app, world.tray->act(id, e), "driver: no tray icon `" + id + "`");
        return true;
    }
    if (line.contains("notification_action")) {
        Json n = object_arg(line, "notification_action");
        size_t index = n.value("index", size_t{0});
        answer_control(app, world.notifications->act(index, n.value("action", "")),
                       "driver: no notification #" + std::to_string(index));
        return true;
    }
    if (line.contains("notifications")) {
        // The notifications shown so far, in order.
        settle(app);
        std::string out = "{\"ok\":[";
        bool first = true;
        for (const auto& n : world.notifications->shown()) {
            out += std::string(first ? "" : ",") + "{\"title\":" + json::encode(n.title) +
                   ",\"body\":" + json::encode(n.body) +
                   ",\"action_type\":" + (n.action_type ? json::encode(*n.action_type) : std::string("null")) + "}";
            first = false;
        }
        write_line(out + "]}");
        return true;
    }
    if (line.contains("window_text")) {
        Json w = object_arg(line, "window_text");
        std::string title = w.value("title", "");
        auto h = world.windows->find(title);
        settle(app);
        if (h == 0)
            write_error("driver: no window titled `" + title + "`");
        else
            write_line("{\"ok\":" + json::encode(world.windows->contents(h)) + "}");
        return true;
    }
    if (line.contains("clipboard_text")) {
        auto text = world.clipboard->read_text();
        write_line("{\"ok\":" + (text ? json::encode(*text) : std::string("null")) + "}");
        return true;
    }
    if (line.contains("focus_window")) {
        Json w = object_arg(line, "focus_window");
        std::string title = w.value("title", "");
        auto h = world.windows->find(title);
        answer_control(app, h != 0 && world.windows->focus(h), "driver: no window titled `" + title + "`");
        return true;
    }
    if (line.contains("feed_microphone")) {
        feed_microphone(*world.audio->microphone(), object_arg(line, "feed_microphone"));
        return true;
    }
    if (line.contains("second_instance")) {
        Json n = object_arg(line, "second_instance");
        std::vector<std::string> args;
        if (n.contains("args") && n["args"].is_array())
            for (const auto& a : n["args"])
                if (a.is_string()) args.push_back(a.get<std::string>());
        std::string cwd = n.value("cwd", "/");
        (void)app.loop().post([app, args, cwd] { app::on_second_instance(app, args, cwd); });
        answer_control(app, true, "");
        return true;
    }
    return false;
}

// Waits (up to 10 s) until exactly `count` meeting detector threads are alive.
void meeting_pollers(const host::AppHandle& app, const Json& args) {
    const Json count = args.value("count", Json(0u));
    if (!count.is_number_unsigned())
        return write_error("driver: `meeting_pollers` needs a non-negative integer `count`");
    const auto& detector = app.state<meeting::MeetingDetector>();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (detector.pollers() != count.get<size_t>() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (detector.pollers() != count.get<size_t>())
        return write_error("driver: " + std::to_string(detector.pollers()) +
                           " meeting detector threads run, not " + std::to_string(count.get<size_t>()));
    write_line("{\"ok\":null}");
}

// Test controls of the driver: what later parts of the system or the user would do to windows and events.
bool control(const host::AppHandle& app, const Json& line) {
    if (line.contains("meeting_pollers")) {
        meeting_pollers(app, object_arg(line, "meeting_pollers"));
        return true;
    }
    if (line.contains("create_window")) {
        Json w = object_arg(line, "create_window");
        host::WindowOptions options;
        options.label = w.value("label", "");
        options.url = w.value("url", "index.html");
        options.visible = w.value("visible", true);
        options.focused = options.visible;
        if (w.contains("init_script") && w["init_script"].is_string())
            options.initialization_scripts.push_back(w["init_script"].get<std::string>());
        if (options.label.empty()) {
            write_error("driver: `create_window` needs a `label`");
        } else {
            std::promise<Result<host::Window>> made;
            auto f = made.get_future();
            (void)app.run_on_main_thread([&] { made.set_value(app.create_window(options)); });
            auto r = f.get();
            r ? write_line("{\"ok\":null}") : write_error(r.error());
        }
        return true;
    }
    if (line.contains("emit")) {
        Json e = object_arg(line, "emit");
        std::string event = e.value("event", "");
        std::string payload = e.contains("payload") ? e["payload"].dump() : "null";
        if (e.contains("window") && e["window"].is_string())
            (void)app.emit_to(e["window"].get<std::string>(), event, payload);
        else
            (void)app.emit(event, payload);
        write_line("{\"ok\":null}");
        return true;
    }
    if (line.contains("window_state")) {
        Json a = object_arg(line, "window_state");
        settle(app);
        auto window = app.get_window(a.value("label", "main"));
        if (!window) {
            write_line("{\"ok\":null}");
            return true;
        }
        const host::WindowOptions& o = window->options();
        const host::WindowState s = window->state();
        Json out = {{"label", window->label()},
                    {"url", o.url},
                    {"title", o.title},
                    {"visible", s.visible},
                    {"focused", s.focused},
                    {"x", s.x},
                    {"y", s.y},
                    {"width", s.width},
                    {"height", s.height},
                    {"scale_factor", s.scale_factor},
                    {"init_scripts", o.initialization_scripts},
                    {"options",
                     {{"x", o.x ? Json(*o.x) : Json()},
                      {"y", o.y ? Json(*o.y) : Json()},
                      {"width", o.width},
                      {"height", o.height},
                      {"skip_taskbar", o.skip_taskbar},
                      {"resizable", o.resizable},
                      {"visible", o.visible},
                      {"transparent", o.transparent},
                      {"decorations", o.decorations},
                      {"always_on_top", o.always_on_top},
                      {"always_on_bottom", o.always_on_bottom},
                      {"focused", o.focused},
                      {"focusable", o.focusable},
                      {"closable", o.closable},
                      {"minimizable", o.minimizable},
                      {"maximizable", o.maximizable},
                      {"maximized", o.maximized},
                      {"content_protected", o.content_protected},
                      {"shadow", o.shadow}}}};
        write_line("{\"ok\":" + out.dump() + "}");
        return true;
    }
    if (line.contains("window_action")) {
        Json a = object_arg(line, "window_action");
        auto window = app.get_window(a.value("label", "main"));
        std::string action = a.value("action", "");
        if (!window) {
            write_error("driver: no window `" + a.value("label", "main") + "`");
            return true;
        }
        std::promise<Result<void>> done;
        auto f = done.get_future();
        (void)app.run_on_main_thread([&] {
            if (action == "show") done.set_value(window->show());
            else if (action == "hide") done.set_value(window->hide());
            else if (action == "focus") done.set_value(window->set_focus());
            else if (action == "close") done.set_value(window->request_close());
            else done.set_value(err("driver: unknown window action `" + action + "`"));
        });
        auto r = f.get();
        r ? write_line("{\"ok\":null}") : write_error(r.error());
        return true;
    }
    return false;
}

void run_line(const host::AppHandle& app, platform::sim::World& world, const Json& line);

// Whether the answer's `ok` value at the pointer meets the condition: equal to `equals`, or a number of at
// least `at_least` and at most `at_most` (either may be left out).
bool holds(const Json& answer, const Json& args) {
    if (!answer.is_object() || !answer.contains("ok")) return false;
    const Json::json_pointer pointer(args.value("pointer", ""));
    if (!answer["ok"].contains(pointer)) return false;
    const Json& value = answer["ok"][pointer];
    if (args.contains("equals")) return value == args["equals"];
    if (!value.is_number()) return false;
    const double v = value.get<double>();
    return (!args.contains("at_least") || v >= args["at_least"].get<double>()) &&
           (!args.contains("at_most") || v <= args["at_most"].get<double>());
}

// Runs `line` again every 10 ms, for at most `within_ms` (default 10 s), until its answer meets the
// condition; prints its last answer, or an error that holds it when the time ran out.
void until(const host::AppHandle& app, platform::sim::World& world, const Json& args) {
    if (!args.contains("line") || !args["line"].is_object())
        return write_error("driver: `until` needs an object `line`");
    for (const char* bound : {"at_least", "at_most"})
        if (args.contains(bound) && !args[bound].is_number())
            return write_error(std::string("driver: `until.") + bound + "` must be a number");
    if (args.contains("pointer") &&
        (!args["pointer"].is_string() ||
         (!args["pointer"].get<std::string>().empty() && args["pointer"].get<std::string>()[0] != '/')))
        return write_error("driver: `until.pointer` must be a JSON pointer");
    const auto limit = std::chrono::milliseconds(args.value("within_ms", 10'000));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    for (;;) {
        std::string* outer = std::exchange(captured_answer, &last);
        run_line(app, world, args["line"]);
        captured_answer = outer;
        if (holds(json::parse_capped(last).value, args)) return write_line(last);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    write_error("driver: the condition of `until` did not hold within " + std::to_string(limit.count()) +
                " ms; the last answer: " + last);
}

void run_line(const host::AppHandle& app, platform::sim::World& world, const Json& line) {
    if (line.contains("sleep_ms")) {
        if (!line["sleep_ms"].is_number() || line["sleep_ms"].get<double>() < 0)
            return write_error("driver: `sleep_ms` must be a non-negative number");
        std::this_thread::sleep_for(
            std::chrono::duration<double, std::milli>(line["sleep_ms"].get<double>()));
    } else if (line.contains("wait_event")) {
        wait_event(object_arg(line, "wait_event"));
    } else if (line.contains("until")) {
        until(app, world, object_arg(line, "until"));
    } else if (!control(app, line) && !desktop_control(app, world, line) &&
               !driver::desktop_world_control(world, line, write_line)) {
        invoke(app, line);
    }
}

void read_script(const host::AppHandle& app, platform::sim::World& world) {
    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json line = json::parse_capped(text).value;
        if (line.is_discarded() || !line.is_object())
            write_error("driver: not a JSON object: " + text);
        else
            run_line(app, world, line);
    }
    app.loop().stop(0);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does first: its files are the user's alone, and an open data folder is closed.
    use_private_umask();
    tighten_app_data_dir();
    platform::sim::World world = platform::sim::default_world();
    bool browser = false;
    bool secret_service = false;
    std::string world_file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--browser")
            browser = true;
        else if (a == "--secret-service")
            secret_service = true;
        else if (world_file.empty())
            world_file = a;
    }
    if (!world_file.empty()) {
        auto loaded = platform::sim::load_world(world_file);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().c_str());
            return 2;
        }
        world = std::move(*loaded);
    }
    if (secret_service)
        world.credentials = std::make_shared<platform::linux_desktop::SecretServiceStore>();
    else
        world.credentials = std::make_shared<platform::sim::MemoryCredentials>();
    world.processes = platform::posix::make_processes();
    world.programs.path.push_back(TW_PROGRAMS_DIR);
    std::shared_ptr<host::WebviewBackend> webview;
    std::shared_ptr<host::LoopbackBrowser> loopback;
    if (browser) {
        host::LoopbackOptions options;
        options.echo_endpoint = true;
        // The pages' storage in the data folder, as the program keeps it; what a page's browser kept is carried
        // over once.
        if (auto data = ensure_app_data_dir()) options.storage_file = *data / "page-storage.json";
        options.carry_over_port = 0;
        options.on_address = [](const std::string& label, const std::string& url) {
            write_line("{\"address\":" + json::encode(url) + ",\"window\":" + json::encode(label) + "}");
        };
        loopback = std::make_shared<host::LoopbackBrowser>(std::move(options));
        if (auto started = loopback->start(); !started) {
            std::fprintf(stderr, "%s\n", started.error().c_str());
            return 2;
        }
        webview = loopback;
    } else {
        webview = std::make_shared<host::HeadlessWebview>(
            [](const std::string& label, std::string_view event, const std::string& payload) {
                write_line("{\"event\":" + json::encode(event) + ",\"window\":" + json::encode(label) +
                           ",\"payload\":" + payload + "}");
                count_event(label, event);
            },
            [](const std::string& label, uint32_t callback, const std::string& payload) {
                write_line("{\"callback\":" + std::to_string(callback) + ",\"window\":" + json::encode(label) +
                           ",\"payload\":" + payload + "}");
            });
    }
    std::optional<std::filesystem::path> socket;
    if (const char* p = std::getenv("TALLOWICK_INSTANCE_SOCKET"); p && *p) socket = p;
    auto app = app::build_app(app::Environment{world.services(), webview, {argv[0]}, socket});
    std::thread reader;
    int code = app->run([&](const host::AppHandle& handle, const host::RunEvent& event) {
        if (event.kind() == host::RunEventKind::Ready) reader = std::thread(read_script, handle, std::ref(world));
        app::on_run_event(handle, event);
    });
    // A run can end before the input does (an exit or restart the pages asked for): say so at once.
    std::fprintf(stderr, "driver: the run ended with status %d\n", code);
    if (reader.joinable()) reader.join();
    if (loopback) loopback->stop();
    return code;
}
