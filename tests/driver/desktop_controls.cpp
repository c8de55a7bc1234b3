#include "desktop_controls.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/json_write.hpp"
#include "sim/manual_clock.hpp"
#include "sim/world_fields.hpp"

namespace tw::driver {

namespace {

using Json = nlohmann::json;
using platform::WindowHandle;
using platform::sim::Fields;
using platform::sim::to_utf16;

// How long a clock control waits for the program's threads, in real time.
constexpr std::chrono::seconds kClockWait{10};

struct Answer {
    const std::function<void(const std::string&)>& write_line;
    void ok(const std::string& value = "null") const { write_line("{\"ok\":" + value + "}"); }
    void error(const std::string& text) const { write_line("{\"err\":" + json::encode(text) + "}"); }
};

const Json& object_arg(const Json& line, const char* key) {
    static const Json empty = Json::object();
    const Json& v = line[key];
    return v.is_object() ? v : empty;
}

// The window a control names: by "handle", or the frontmost window with the caption "title".
WindowHandle named_window(platform::sim::SimWindows& windows, const Json& args, const Answer& answer) {
    if (args.contains("handle")) {
        const Json& h = args["handle"];
        if (h.is_number_integer() && windows.window(h.get<WindowHandle>())) return h.get<WindowHandle>();
        answer.error("driver: no window with handle " + h.dump());
        return 0;
    }
    std::string title = args.value("title", "");
    WindowHandle h = windows.find(title);
    if (h == 0) answer.error("driver: no window titled `" + title + "`");
    return h;
}

// A reader's error as the driver words it.
std::string driver_error(const Fields& f) {
    return "driver: " + f.error()->substr(std::string("world file: ").size());
}

std::string text_arg(const Json& args, const char* key) {
    return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

void open_window(platform::sim::World& world, const Json& args, const Answer& answer) {
    Fields f(args, "open_window");
    platform::sim::SimWindow w;
    platform::sim::read_window(f, w);
    if (f.error()) return answer.error(driver_error(f));
    answer.ok(std::to_string(world.windows->add(std::move(w))));
}

// Tab controls: open_tab appends "name"; retitle_tab renames the first tab called "name" to "to"; close_tab
// removes the first tab called "name".
void change_tabs(platform::sim::SimWindows& windows, const std::string& control, const Json& args,
                 const Answer& answer) {
    WindowHandle h = named_window(windows, args, answer);
    if (h == 0) return;
    auto tabs = *windows.tabs(h);
    std::u16string name = to_utf16(text_arg(args, "name"));
    if (control == "open_tab") {
        tabs.push_back(name);
    } else {
        auto it = std::find(tabs.begin(), tabs.end(), name);
        if (it == tabs.end())
            return answer.error("driver: the window has no tab `" + text_arg(args, "name") + "`");
        if (control == "close_tab")
            tabs.erase(it);
        else
            *it = to_utf16(text_arg(args, "to"));
    }
    windows.set_tabs(h, std::move(tabs));
    answer.ok();
}

// The clock controls' common part: the manual clock and the period `ms` of the sleepers they wait for, which
// tells them apart from threads that sleep other periods (such as the tray's one second).
struct PeriodicSleepers {
    std::shared_ptr<platform::sim::ManualClock> clock;
    std::chrono::milliseconds period{};
    uint64_t count = 0;
};

std::optional<PeriodicSleepers> periodic_sleepers(platform::sim::World& world, const char* control,
                                                  const char* count_key, const Json& args,
                                                  const Answer& answer) {
    auto clock = std::dynamic_pointer_cast<platform::sim::ManualClock>(world.clock);
    if (!clock) return answer.error("driver: the world's clock is not manual"), std::nullopt;
    Fields f(args, control);
    if (!f.find("ms")) f.fail(".ms is missing");
    const uint64_t ms = f.unsigned_int("ms", 1, 1, UINT32_MAX);
    const uint64_t count = f.unsigned_int(count_key, 1, 0, 1000);
    if (f.error()) return answer.error(driver_error(f)), std::nullopt;
    return PeriodicSleepers{clock, std::chrono::milliseconds(ms), count};
}

// Waits until `count` threads sleep out a period of `ms` that ends now + `ms`.
bool wait_for_period_sleepers(const PeriodicSleepers& s, const Answer& answer) {
    if (s.clock->wait_for_sleepers_until(s.clock->now() + s.period, s.count, kClockWait)) return true;
    answer.error("driver: fewer than " + std::to_string(s.count) + " threads sleep " +
                 std::to_string(s.period.count()) + " ms on the clock");
    return false;
}

// Waits until `sleepers` threads sleep a period of `ms` that ends with this advance, advances the clock by
// it, then waits until as many sleep their next period: the threads it woke have done their work, so what
// they emitted is written before the answer.
void advance_clock(platform::sim::World& world, const Json& args, const Answer& answer) {
    auto s = periodic_sleepers(world, "advance_clock", "sleepers", args, answer);
    if (!s || !wait_for_period_sleepers(*s, answer)) return;
    s->clock->advance(s->period);
    if (wait_for_period_sleepers(*s, answer)) answer.ok();
}

void clock_sleepers(platform::sim::World& world, const Json& args, const Answer& answer) {
    auto s = periodic_sleepers(world, "clock_sleepers", "count", args, answer);
    if (s && wait_for_period_sleepers(*s, answer)) answer.ok();
}

// Waits until the captures have delivered `count` frames in all since the start, as long as `count` frames
// take at the frame rate and 30 s more.
void wait_frames(platform::sim::World& world, const Json& args, const Answer& answer) {
    const Json& n = args["count"];
    if (!n.is_number_unsigned() || n.get<uint64_t>() > 1'000'000) {
        answer.error("driver: wait_frames needs a count from 0 to 1000000");
        return;
    }
    const uint64_t count = n.get<uint64_t>();
    const uint32_t rate = std::max<uint32_t>(world.capture->config().frame_rate, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 + count / rate);
    while (world.capture->frames_delivered() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            answer.error("driver: fewer than " + n.dump() + " frames were delivered");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    answer.ok();
}

}  // namespace

// A display's resolution changes: its size in physical pixels and its current mode.
void set_display_resolution(platform::sim::World& world, const Json& args, const Answer& answer) {
    Fields f(args, "set_display_resolution");
    if (!f.find("index") || !f.find("width") || !f.find("height"))
        f.fail(" needs index, width and height");
    const uint64_t index = f.unsigned_int("index", 0, 0, UINT32_MAX);
    const uint64_t width = f.unsigned_int("width", 1, 1, 16384);
    const uint64_t height = f.unsigned_int("height", 1, 1, 16384);
    if (f.error()) return answer.error(driver_error(f));
    if (!world.monitors->set_resolution(index, static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
        return answer.error("driver: no display at index " + std::to_string(index));
    answer.ok();
}

// Manual capture pacing: every running capture delivers `frames` more frames before the answer.
void capture_frames(platform::sim::World& world, const Json& args, const Answer& answer) {
    Fields f(args, "capture_frames");
    const uint64_t frames = f.unsigned_int("frames", 1, 1, 100000);
    if (f.error()) return answer.error(driver_error(f));
    if (!world.capture->config().manual_pacing) return answer.error("driver: the world's capture pacing is not manual");
    size_t running = world.capture->running_captures();
    if (!world.capture->deliver_frames(static_cast<uint32_t>(frames)))
        return answer.error("driver: no capture delivered " + std::to_string(frames) + " frames");
    answer.ok(std::to_string(running));
}

bool desktop_world_control(platform::sim::World& world, const Json& line,
                           const std::function<void(const std::string&)>& write_line) {
    const Answer answer{write_line};
    auto& windows = *world.windows;
    for (const char* control : {"open_tab", "retitle_tab", "close_tab"}) {
        if (line.contains(control)) {
            change_tabs(windows, control, object_arg(line, control), answer);
            return true;
        }
    }
    if (line.contains("open_window")) {
        open_window(world, object_arg(line, "open_window"), answer);
    } else if (line.contains("retitle_window")) {
        const Json& args = object_arg(line, "retitle_window");
        if (WindowHandle h = named_window(windows, args, answer)) {
            windows.set_title(h, to_utf16(text_arg(args, "to")));
            answer.ok();
        }
    } else if (line.contains("hide_window") || line.contains("show_window")) {
        const bool show = line.contains("show_window");
        if (WindowHandle h =
                named_window(windows, object_arg(line, show ? "show_window" : "hide_window"), answer)) {
            windows.set_visible(h, show);
            answer.ok();
        }
    } else if (line.contains("close_window")) {
        if (WindowHandle h = named_window(windows, object_arg(line, "close_window"), answer)) {
            windows.close(h);
            answer.ok();
        }
    } else if (line.contains("move_window")) {
        const Json& args = object_arg(line, "move_window");
        if (WindowHandle h = named_window(windows, args, answer)) {
            Fields f(args, "move_window");
            platform::sim::SimWindow moved = *windows.window(h);
            platform::sim::read_window(f, moved);
            if (f.error()) return answer.error(driver_error(f)), true;
            if (!args.contains("rect")) return answer.error("driver: move_window.rect is missing"), true;
            windows.set_rect(h, moved.rect);
            answer.ok();
        }
    } else if (line.contains("set_display_resolution")) {
        set_display_resolution(world, object_arg(line, "set_display_resolution"), answer);
    } else if (line.contains("capture_frames")) {
        capture_frames(world, object_arg(line, "capture_frames"), answer);
    } else if (line.contains("advance_clock")) {
        advance_clock(world, object_arg(line, "advance_clock"), answer);
    } else if (line.contains("clock_sleepers")) {
        clock_sleepers(world, object_arg(line, "clock_sleepers"), answer);
    } else if (line.contains("wait_frames")) {
        wait_frames(world, object_arg(line, "wait_frames"), answer);
    } else {
        return false;
    }
    return true;
}

}  // namespace tw::driver
