#include "sim/world.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <fstream>
#include <iterator>

#include "base/json_read.hpp"

#include "sim/frame_pattern.hpp"
#include "sim/manual_clock.hpp"
#include "sim/screen_copy.hpp"
#include "sim/world_fields.hpp"
#include "sim/world_source.hpp"

namespace tw::platform::sim {

using nlohmann::json;

Services World::services() const {
    capture->attach(monitors, windows);
    auto desktop_processes = processes ? make_sim_desktop_processes(processes, monitors, windows, programs) : nullptr;
    return Services{
        .monitors = monitors,
        .clipboard = clipboard,
        .tray = tray,
        .notifications = notifications,
        .registry = registry,
        .url_schemes = url_schemes,
        .hotkeys = hotkeys,
        .opener = opener,
        .autostart = autostart,
        .credentials = credentials,
        .processes = desktop_processes,
        .installer = installer,
        .windows = windows,
        .keyboard = keyboard,
        .audio = audio,
        .loopback = loopback,
        .automation = automation,
        .capture = capture,
        .encoders = encoders,
        .clock = clock,
        .system_voice_typing = system_voice_typing,
        .screen_copy = desktop_processes ? make_powershell_screen_copy(desktop_processes) : nullptr,
    };
}

World default_world() {
    MonitorInfo m{"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 1.0, true};
    World w;
    w.monitors = std::make_shared<SimMonitors>(std::vector<MonitorInfo>{m});
    return w;
}

namespace {

// Reads optional members of one object; the first member of the wrong type is remembered as the error.
class Reader {
public:
    Reader(const json& obj, std::string where) : obj_(obj), where_(std::move(where)) {}
    template <class T>
    T get(const char* key, T fallback) {
        auto it = obj_.find(key);
        if (it == obj_.end()) return fallback;
        try {
            if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                // Only whole numbers that fit: converting 1e20 or -1 would be undefined or wrap.
                const bool fits = it->is_number_unsigned()  ? it->template get<uint64_t>() <= uint64_t(std::numeric_limits<T>::max())
                                  : it->is_number_integer() ? std::is_signed_v<T> &&
                                                                  it->template get<int64_t>() >= int64_t(std::numeric_limits<T>::min())
                                                            : false;
                if (!fits) throw json::type_error::create(302, "not a whole number in range", nullptr);
            }
            return it->get<T>();
        } catch (const json::exception&) {
            if (!error_) error_ = "world file: " + where_ + "." + key + " has the wrong type";
            return fallback;
        }
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    const json& obj_;
    std::string where_;
    std::optional<std::string> error_;
};

// "#RRGGBB" as an opaque 0xAARRGGBB colour.
std::optional<uint32_t> parse_colour(const json& v) {
    if (!v.is_string()) return std::nullopt;
    auto t = v.get<std::string>();
    if (t.size() != 7 || t[0] != '#') return std::nullopt;
    uint32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) {
        char c = t[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return std::nullopt;
        rgb = rgb << 4 | static_cast<uint32_t>(d);
    }
    return 0xFF000000u | rgb;
}

Result<std::shared_ptr<SimMonitors>> parse_monitors(const json& list) {
    if (!list.is_array()) return err("world file: monitors must be an array");
    std::vector<MonitorInfo> out;
    std::vector<SimMonitorTraits> traits;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string where = "monitors[" + std::to_string(i) + "]";
        if (!list[i].is_object()) return err("world file: " + where + " must be an object");
        Reader r(list[i], where);
        MonitorInfo m{r.get<std::string>("name", ""),     r.get<int32_t>("x", 0),          r.get<int32_t>("y", 0),
                      r.get<uint32_t>("width", 1920),     r.get<uint32_t>("height", 1080), r.get<double>("scale", 1.0),
                      r.get<bool>("primary", false)};
        SimMonitorTraits t;
        t.info_fails = r.get<bool>("info_fails", false);
        t.mode_fails = r.get<bool>("mode_fails", false);
        if (r.error()) return err(*r.error());
        if (m.scale_factor <= 0) return err("world file: " + where + ".scale must be positive");
        if (auto c = list[i].find("color"); c != list[i].end()) {
            t.colour = parse_colour(*c);
            if (!t.colour) return err("world file: " + where + ".color must be a colour \"#RRGGBB\"");
        }
        out.push_back(std::move(m));
        traits.push_back(t);
    }
    return std::make_shared<SimMonitors>(std::move(out), std::move(traits));
}

Result<SimCaptureConfig> parse_capture(const json& obj) {
    if (!obj.is_object()) return err("world file: capture must be an object");
    Fields f(obj, "capture");
    SimCaptureConfig c;
    c.cursor_property = f.boolean("cursor_property", c.cursor_property);
    c.border_property = f.boolean("border_property", c.border_property);
    c.api_contract = static_cast<uint16_t>(f.unsigned_int("api_contract", c.api_contract, 0, UINT16_MAX));
    c.supported = f.boolean("supported", c.supported);
    c.queries_fail = f.boolean("queries_fail", c.queries_fail);
    c.fail_step = f.string_or_null("fail_step");
    c.fail_detail = f.string("fail_detail", c.fail_detail);
    if (const json* v = f.find("message_queue_delay_ms"); v && v->is_null())
        c.message_queue_delay_ms.reset();
    else
        c.message_queue_delay_ms = static_cast<uint32_t>(f.unsigned_int("message_queue_delay_ms", 0, 0, 600000));
    c.quit_wait_ms = static_cast<uint32_t>(f.unsigned_int("quit_wait_ms", c.quit_wait_ms, 0, 600000));
    c.frame_rate = static_cast<uint32_t>(f.unsigned_int("frame_rate", c.frame_rate, 1, 240));
    std::string pacing = f.string("pacing", "realtime");
    c.staging_fails = f.string_or_null("staging_fails");
    if (const json* v = f.find("timeless_frames")) {
        bool ok = v->is_array();
        for (size_t i = 0; ok && i < v->size(); ++i) {
            ok = (*v)[i].is_number_unsigned() && (*v)[i].get<uint64_t>() <= UINT32_MAX;
            if (ok) c.timeless_frames.insert(static_cast<uint32_t>((*v)[i].get<uint64_t>()));
        }
        if (!ok) f.fail(".timeless_frames must be an array of frame counters");
    }
    if (f.error()) return err(*f.error());
    if (pacing != "realtime" && pacing != "manual")
        return err("world file: capture.pacing must be \"realtime\" or \"manual\"");
    c.manual_pacing = pacing == "manual";
    static const char* kSteps[] = {"runtime", "dispatcher_queue", "item", "device", "frame_pool", "session", "shutdown"};
    if (c.fail_step && std::find(std::begin(kSteps), std::end(kSteps), *c.fail_step) == std::end(kSteps))
        return err("world file: capture.fail_step must be one of runtime, dispatcher_queue, item, device, "
                   "frame_pool, session, shutdown");
    if (c.staging_fails && *c.staging_fails != "create" && *c.staging_fails != "map")
        return err("world file: capture.staging_fails must be \"create\", \"map\" or null");
    return c;
}

Result<void> parse_windows(const json& list, SimWindows& windows) {
    if (!list.is_array()) return err("world file: windows must be an array");
    WindowHandle focused = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string where = "windows[" + std::to_string(i) + "]";
        if (!list[i].is_object()) return err("world file: " + where + " must be an object");
        Fields f(list[i], where);
        SimWindow w;
        read_window(f, w);
        bool focus = f.boolean("focused", false);
        if (f.error()) return err(*f.error());
        if (focus && focused)
            return err("world file: " + where + ".focused: another window is focused already");
        WindowHandle h = windows.add(std::move(w));
        if (focus) focused = h;
    }
    if (focused) windows.focus(focused);
    return {};
}

Result<SampleFormat> format_named(const json& v, const std::string& where) {
    std::optional<SampleFormat> f;
    if (v.is_string()) f = parse_sample_format(v.get<std::string>());
    if (!f)
        return err("world file: " + where + " must be one of I8, I16, I32, I64, U8, U16, U32, U64, F32, F64");
    return *f;
}

Result<void> parse_microphone(const json& obj, const std::filesystem::path& base_dir, SimMicrophone& mic) {
    if (!obj.is_object()) return err("world file: microphone must be an object");
    Fields f(obj, "microphone");
    MicrophoneSettings s;
    bool present = f.boolean("present", true);
    s.name = f.string("name", s.name);
    const bool rate_given = f.find("rate"), channels_given = f.find("channels");
    s.config.sample_rate = static_cast<uint32_t>(f.unsigned_int("rate", 48000, 1, UINT32_MAX));
    s.config.channels = static_cast<uint16_t>(f.unsigned_int("channels", 1, 1, UINT16_MAX));
    s.buffer_frames = static_cast<uint32_t>(f.unsigned_int("buffer_frames", 0, 1, UINT32_MAX));
    std::string pacing = f.string("pacing", "realtime");
    auto config_fails = f.string_or_null("config_fails");
    auto build_fails = f.string_or_null("build_fails");
    auto play_fails = f.string_or_null("play_fails");
    if (f.error()) return err(*f.error());
    if (pacing != "realtime" && pacing != "manual")
        return err("world file: microphone.pacing must be \"realtime\" or \"manual\"");
    s.pacing = pacing == "manual" ? Pacing::Manual : Pacing::Realtime;
    if (const json* v = f.find("format")) {
        auto format = format_named(*v, "microphone.format");
        if (!format) return std::move(format).take_error();
        s.config.format = *format;
    }
    if (const json* v = f.find("stream_formats")) {
        if (!v->is_array()) return err("world file: microphone.stream_formats must be an array");
        for (size_t i = 0; i < v->size(); ++i) {
            auto format = format_named((*v)[i], "microphone.stream_formats[" + std::to_string(i) + "]");
            if (!format) return std::move(format).take_error();
            s.stream_formats.push_back(*format);
        }
    }
    if (const json* d = f.find("delivery")) {
        if (!d->is_object()) return err("world file: microphone.delivery must be an object");
        Fields df(*d, "microphone.delivery");
        s.delivery.jitter_ms = static_cast<uint32_t>(df.unsigned_int("jitter_ms", 0, 0, 10'000));
        s.delivery.late_every = static_cast<uint32_t>(df.unsigned_int("late_every", 0, 0, UINT32_MAX));
        s.delivery.late_ms = static_cast<uint32_t>(df.unsigned_int("late_ms", 0, 0, 10'000));
        s.delivery.seed = static_cast<uint32_t>(df.unsigned_int("seed", 1, 0, UINT32_MAX));
        s.delivery.clock_ppm = df.number("clock_ppm", 0.0);
        if (!(std::abs(s.delivery.clock_ppm) <= 10'000))
            df.fail(".clock_ppm must be a number from -10000 to 10000");
        if (df.error()) return err(*df.error());
    }
    if (const json* src = f.find("source")) {
        auto source = parse_source(*src, "microphone.source", base_dir);
        if (!source) return std::move(source).take_error();
        if (source->wav_rate && !rate_given) s.config.sample_rate = source->wav_rate;
        if (source->wav_channels && !channels_given) s.config.channels = source->wav_channels;
        s.source = std::move(source->source);
    }
    if (auto ok = mic.configure(std::move(s)); !ok) return err("world file: microphone: " + ok.error());
    mic.fail_config(std::move(config_fails));
    mic.fail_build(std::move(build_fails));
    mic.fail_play(std::move(play_fails));
    if (!present) mic.unplug();
    return {};
}

}  // namespace

void read_window(Fields& f, SimWindow& w) {
    w.title = to_utf16(f.string("title", ""));
    w.class_name = f.string("class", "");
    w.process = f.string("process", "");
    w.pid = static_cast<uint32_t>(f.unsigned_int("pid", 0, 0, UINT32_MAX));
    w.visible = f.boolean("visible", true);
    w.minimised = f.boolean("minimised", false);
    w.refuses_focus = f.boolean("refuses_focus", false);
    w.text = to_utf16(f.string("text", ""));
    w.style = static_cast<uint32_t>(f.unsigned_int("style", w.style, 0, UINT32_MAX));
    w.ex_style = static_cast<uint32_t>(f.unsigned_int("ex_style", w.ex_style, 0, UINT32_MAX));
    if (f.find("rect_fails")) w.rect_fails = static_cast<uint32_t>(f.unsigned_int("rect_fails", 0, 0, UINT32_MAX));
    if (f.find("client_rect_fails"))
        w.client_rect_fails = static_cast<uint32_t>(f.unsigned_int("client_rect_fails", 0, 0, UINT32_MAX));
    if (const json* v = f.find("color")) {
        w.colour = parse_colour(*v);
        if (!w.colour) f.fail(".color must be a colour \"#RRGGBB\"");
    }
    read_window_tabs(f, w);
    if (const json* r = f.find("rect")) {
        int32_t edges[4] = {};
        bool ok = r->is_array() && r->size() == 4;
        for (size_t k = 0; ok && k < 4; ++k) ok = as_int32((*r)[k], edges[k]);
        if (ok)
            w.rect = {edges[0], edges[1], edges[2], edges[3]};
        else
            f.fail(".rect must be four integers [left, top, right, bottom]");
    }
}

Result<World> parse_world(const json& doc, const std::filesystem::path& base_dir) {
    if (!doc.is_object()) return err("world file: the document must be an object");
    World world = default_world();
    if (auto it = doc.find("monitors"); it != doc.end()) {
        auto monitors = parse_monitors(*it);
        if (!monitors) return std::move(monitors).take_error();
        world.monitors = std::move(*monitors);
    }
    if (auto it = doc.find("clipboard"); it != doc.end()) {
        if (!it->is_string() && !it->is_null()) return err("world file: clipboard must be a string or null");
        if (it->is_string()) world.clipboard->set(it->get<std::string>());
    }
    if (auto it = doc.find("hotkeys_taken"); it != doc.end()) {
        if (!it->is_array()) return err("world file: hotkeys_taken must be an array of strings");
        for (const auto& h : *it) {
            if (!h.is_string()) return err("world file: hotkeys_taken must be an array of strings");
            world.hotkeys->take(h.get<std::string>());
        }
    }
    if (auto it = doc.find("notifications_allowed"); it != doc.end()) {
        if (!it->is_boolean()) return err("world file: notifications_allowed must be a boolean");
        world.notifications = std::make_shared<SimNotifications>(it->get<bool>());
    }
    if (auto it = doc.find("system_voice_typing"); it != doc.end()) {
        if (!it->is_boolean()) return err("world file: system_voice_typing must be a boolean");
        world.system_voice_typing = it->get<bool>();
    }
    if (auto it = doc.find("registry_fails"); it != doc.end()) {
        if (!it->is_string() && !it->is_null()) return err("world file: registry_fails must be a string or null");
        if (it->is_string()) world.registry->set_failure(it->get<std::string>());
    }
    if (auto it = doc.find("windows"); it != doc.end())
        if (auto ok = parse_windows(*it, *world.windows); !ok) return std::move(ok).take_error();
    if (auto it = doc.find("automation_fails"); it != doc.end()) {
        if (!it->is_boolean()) return err("world file: automation_fails must be a boolean");
        world.automation->fail_object(it->get<bool>());
    }
    if (auto it = doc.find("clock"); it != doc.end()) {
        if (*it != "steady" && *it != "manual") return err("world file: clock must be \"steady\" or \"manual\"");
        if (*it == "manual") world.clock = std::make_shared<ManualClock>();
    }
    if (auto it = doc.find("microphone"); it != doc.end())
        if (auto ok = parse_microphone(*it, base_dir, *world.audio->microphone()); !ok)
            return std::move(ok).take_error();
    if (auto it = doc.find("loopback"); it != doc.end())
        if (auto ok = parse_loopback(*it, base_dir, *world.loopback); !ok) return std::move(ok).take_error();
    if (auto it = doc.find("own_pid"); it != doc.end()) {
        if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX)
            return err("world file: own_pid must be an integer from 0 to 4294967295");
        world.windows->set_current_process_id(static_cast<uint32_t>(it->get<uint64_t>()));
    }
    if (auto it = doc.find("programs"); it != doc.end()) {
        if (!it->is_object()) return err("world file: programs must be an object");
        if (auto p = it->find("path"); p != it->end()) {
            if (!p->is_array()) return err("world file: programs.path must be an array of strings");
            for (const auto& dir : *p) {
                if (!dir.is_string()) return err("world file: programs.path must be an array of strings");
                world.programs.path.push_back(base_dir / dir.get<std::string>());
            }
        }
        if (auto f = it->find("save_fails"); f != it->end()) {
            if (!f->is_boolean()) return err("world file: programs.save_fails must be a boolean");
            world.programs.save_fails = f->get<bool>();
        }
    }
    if (auto it = doc.find("capture"); it != doc.end()) {
        auto c = parse_capture(*it);
        if (!c) return std::move(c).take_error();
        world.capture->set_config(std::move(*c));
    }
    if (auto it = doc.find("encoder"); it != doc.end()) {
        if (!it->is_object()) return err("world file: encoder must be an object");
        Fields f(*it, "encoder");
        EncoderOptions options;
        options.slow_video_frame =
            std::chrono::milliseconds(f.unsigned_int("slow_frame_ms", 0, 0, 10'000));
        if (f.error()) return err(*f.error());
        world.encoders = std::make_shared<FfmpegEncoderFactory>(std::move(options));
    }
    return world;
}

Result<World> load_world(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return err("world file: cannot open " + file.string());
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto doc = tw::json::parse_capped(text);
    if (doc.too_deep) return err("world file: " + file.string() + ": " + doc.error);
    if (!doc) return err("world file: " + file.string() + " is not valid JSON");
    return parse_world(doc.value, file.parent_path());
}

}  // namespace tw::platform::sim
