// The capture layer on the simulated desktop: capabilities, frames (size, pitch, counter, marker colour, time),
// the staging copy, the capture thread's start and stop, and every failure the simulation can be told to make.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/screen_capture.hpp"
#include "sim/frame_pattern.hpp"
#include "sim/screen_capture.hpp"
#include "sim/world.hpp"

namespace tw::platform::sim {
namespace {

using nlohmann::json;

// What a handler saw of one frame.
struct Seen {
    uint32_t width = 0, height = 0, pitch = 0;
    PixelFormat format{};
    std::optional<int64_t> time;
    std::optional<uint32_t> counter;
    std::optional<Bgra> marker;
    Bgra at_probe = 0;
};

struct Record {
    std::mutex mutex;
    std::vector<Seen> frames;
    // Fails the frame with this counter with the text.
    std::optional<uint32_t> fail_at;
    std::pair<uint32_t, uint32_t> probe{0, 0};
    size_t count() {
        std::lock_guard lk(mutex);
        return frames.size();
    }
};

class RecordingHandler : public FrameHandler {
public:
    explicit RecordingHandler(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    Result<void> on_frame_arrived(CaptureFrame& f) override {
        SurfaceView s = f.surface();
        Seen seen{f.width(), f.height(), f.row_pitch(), f.format(), f.system_relative_time(),
                  read_counter(s.data, s.width, s.height, s.row_pitch),
                  read_marker(s.data, s.width, s.height, s.row_pitch)};
        std::lock_guard lk(r_->mutex);
        auto [px, py] = r_->probe;
        if (px < s.width && py < s.height) std::memcpy(&seen.at_probe, s.data + size_t{py} * s.row_pitch + px * 4, 4);
        r_->frames.push_back(seen);
        if (r_->fail_at && seen.counter == r_->fail_at) return err("Invalid crop size");
        return {};
    }

private:
    std::shared_ptr<Record> r_;
};

FrameHandlerFactory recording(std::shared_ptr<Record> r) {
    return [r]() -> Result<std::unique_ptr<FrameHandler>> { return std::unique_ptr<FrameHandler>(std::make_unique<RecordingHandler>(r)); };
}

World world_of(const std::string& text) {
    auto w = parse_world(json::parse(text));
    EXPECT_TRUE(w) << w.error();
    return std::move(*w);
}

constexpr const char* kDesktop = R"({
  "monitors": [
    {"name": "\\\\.\\DISPLAY1", "width": 1920, "height": 1080, "primary": true},
    {"name": "\\\\.\\DISPLAY2", "x": 1920, "width": 1280, "height": 720, "color": "#336699"}],
  "windows": [{"title": "Editor", "process": "code.exe", "pid": 42, "rect": [2020, 200, 2420, 500],
               "color": "#CC8800"}],
  "capture": {"pacing": "manual", "timeless_frames": [1]}})";

CaptureSettings monitor_item(MonitorHandle h) {
    CaptureSettings s;
    s.item = {CaptureItem::Kind::Monitor, h};
    return s;
}

TEST(SimCapture, AMonitorFrameIsItsDesktopWithACounterAPaddedPitchAndATime) {
    World w = world_of(kDesktop);
    auto services = w.services();
    auto rec = std::make_shared<Record>();
    rec->probe = {300, 250};  // inside the window (at 2220, 250 on the desktop), below a tile's counter cells
    auto h = services.capture->start(monitor_item(kSimFirstMonitorHandle + 1), recording(rec));
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE(w.capture->deliver_frames(3));
    ASSERT_TRUE(h->stop());
    ASSERT_EQ(rec->count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const Seen& f = rec->frames[i];
        EXPECT_EQ(f.width, 1280u);
        EXPECT_EQ(f.height, 720u);
        EXPECT_EQ(f.format, PixelFormat::Bgra8);
        EXPECT_EQ(f.pitch, sim_row_pitch(1280));
        EXPECT_GT(f.pitch, 1280u * 4);
        EXPECT_EQ(f.counter, i);
        EXPECT_EQ(f.marker, 0xFF336699u);
        EXPECT_EQ(f.at_probe, 0xFFCC8800u);
    }
    EXPECT_TRUE(rec->frames[0].time);
    EXPECT_FALSE(rec->frames[1].time) << "frame 1 is listed as timeless";
    EXPECT_EQ(*rec->frames[2].time - *rec->frames[0].time, 2 * 10'000'000 / 30);
    EXPECT_EQ(w.capture->running_captures(), 0u);
}

TEST(SimCapture, AWindowFrameHasTheWindowsSizeAndTheCaptureEndsWhenItCloses) {
    World w = world_of(kDesktop);
    auto services = w.services();
    WindowHandle win = w.windows->find("Editor");
    auto rec = std::make_shared<Record>();
    CaptureSettings s;
    s.item = {CaptureItem::Kind::Window, win};
    auto h = services.capture->start(s, recording(rec));
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE(w.capture->deliver_frames(1));
    ASSERT_TRUE(w.windows->set_rect(win, {0, 0, 640, 480}));
    ASSERT_TRUE(w.capture->deliver_frames(1));
    ASSERT_EQ(rec->count(), 2u);
    EXPECT_EQ(rec->frames[0].width, 400u);
    EXPECT_EQ(rec->frames[0].height, 300u);
    EXPECT_EQ(rec->frames[0].marker, 0xFFCC8800u);
    EXPECT_EQ(rec->frames[1].width, 640u);
    EXPECT_EQ(rec->frames[1].counter, 1u);
    ASSERT_TRUE(w.windows->close(win));
    w.capture->deliver_frames(1);
    while (!h->halt_flag()->load()) std::this_thread::yield();
    EXPECT_TRUE(h->stop());
    EXPECT_EQ(rec->count(), 2u);
}

TEST(SimCapture, AResolutionChangeShowsInTheNextFrame) {
    World w = world_of(kDesktop);
    auto services = w.services();
    auto rec = std::make_shared<Record>();
    auto h = services.capture->start(monitor_item(kSimFirstMonitorHandle), recording(rec));
    ASSERT_TRUE(h) << h.error();
    ASSERT_TRUE(w.capture->deliver_frames(1));
    ASSERT_TRUE(w.monitors->set_resolution(0, 1280, 720));
    ASSERT_TRUE(w.capture->deliver_frames(1));
    ASSERT_TRUE(h->stop());
    ASSERT_EQ(rec->count(), 2u);
    EXPECT_EQ(rec->frames[0].width, 1920u);
    EXPECT_EQ(rec->frames[1].width, 1280u);
    EXPECT_EQ(rec->frames[1].height, 720u);
    EXPECT_EQ(rec->frames[1].pitch, sim_row_pitch(1280));
    EXPECT_EQ(w.monitors->resolution(kSimFirstMonitorHandle)->width, 1280u);
}

TEST(SimCapture, RealTimeCapturesDeliverAboutThirtyFramesASecond) {
    World w = world_of(R"({})");
    auto services = w.services();
    auto rec = std::make_shared<Record>();
    auto h = services.capture->start(monitor_item(kSimFirstMonitorHandle), recording(rec));
    ASSERT_TRUE(h) << h.error();
    while (rec->count() < 10) std::this_thread::yield();
    ASSERT_TRUE(h->stop());
    std::lock_guard lk(rec->mutex);
    // Frames sit on a grid of 1/30 s: the counter names the slot, the time is the slot's (a slot missed on a
    // loaded machine is skipped, never delivered twice).
    for (size_t i = 1; i < rec->frames.size(); ++i) {
        ASSERT_GT(rec->frames[i].counter, rec->frames[i - 1].counter);
        EXPECT_NEAR(double(*rec->frames[i].time - *rec->frames[i - 1].time),
                    double(*rec->frames[i].counter - *rec->frames[i - 1].counter) * 10'000'000 / 30, 1.0);
    }
}

// A handler that makes a staging copy of a region and reads it back, as a crop does.
struct StagingProbe : FrameHandler {
    std::optional<std::string> error;
    uint32_t pitch = 0;
    bool rows_match = false;
    std::optional<std::string> map_frame_error;
    Result<void> on_frame_arrived(CaptureFrame& f) override {
        TextureDesc d;
        d.width = 4;
        d.height = 2;
        d.usage = TextureUsage::Staging;
        d.cpu_access_flags = kCpuAccessRead | kCpuAccessWrite;
        auto tex = f.device().create_texture_2d(d);
        if (!tex) return error = tex.error(), Result<void>{};
        TextureBox box{100, 50, 0, 104, 52, 1};
        f.context().copy_subresource_region(**tex, 0, 0, 0, 0, f.texture(), 0, &box);
        auto m = f.context().map(**tex, 0, MapType::ReadWrite, 0);
        if (!m) return error = m.error(), Result<void>{};
        pitch = m->row_pitch;
        SurfaceView s = f.surface();
        rows_match = true;
        for (uint32_t r = 0; r < 2; ++r)
            rows_match &= std::memcmp(m->data + r * m->row_pitch, s.data + (50 + r) * s.row_pitch + 400, 16) == 0;
        f.context().unmap(**tex, 0);
        auto frame_map = f.context().map(f.texture(), 0, MapType::Read, 0);
        if (!frame_map) map_frame_error = frame_map.error();
        return {};
    }
};

TEST(SimCapture, TheStagingCopyReadsBackARegionWithItsOwnPitchOrFails) {
    struct Case {
        const char* fails;
        const char* error;
    };
    for (auto c : {Case{"null", nullptr},
                   Case{"\"create\"", "The GPU device instance has been suspended. Use GetDeviceRemovedReason to "
                                      "determine the appropriate action. (0x887A0005)"},
                   Case{"\"map\"", "The GPU device instance has been suspended. Use GetDeviceRemovedReason to "
                                   "determine the appropriate action. (0x887A0005)"}}) {
        World w = world_of(std::string(R"({"capture": {"pacing": "manual", "staging_fails": )") + c.fails + "}}");
        auto services = w.services();
        auto probe = std::make_shared<StagingProbe*>(nullptr);
        auto h = services.capture->start(monitor_item(kSimFirstMonitorHandle),
                                         [probe]() -> Result<std::unique_ptr<FrameHandler>> {
                                             auto p = std::make_unique<StagingProbe>();
                                             *probe = p.get();
                                             return std::unique_ptr<FrameHandler>(std::move(p));
                                         });
        ASSERT_TRUE(h) << h.error();
        ASSERT_TRUE(w.capture->deliver_frames(1));
        StagingProbe& p = **probe;
        if (!c.error) {
            EXPECT_FALSE(p.error) << *p.error;
            EXPECT_EQ(p.pitch, 256u);
            EXPECT_TRUE(p.rows_match);
            EXPECT_EQ(p.map_frame_error, "The parameter is incorrect. (0x80070057)");
        } else {
            EXPECT_EQ(p.error, c.error) << c.fails;
        }
        ASSERT_TRUE(h->stop());
    }
}

TEST(SimCapture, EveryStepOfTheStartCanFailWithItsText) {
    struct Case {
        const char* step;
        const char* text;
    };
    for (auto c : {Case{"runtime", "Failed to initialize WinRT"},
                   Case{"dispatcher_queue", "Failed to create dispatcher queue controller"},
                   Case{"item", "Failed to convert item to `GraphicsCaptureItem`"},
                   Case{"device", "DirectX error: The device hung."},
                   Case{"frame_pool", "Graphics capture error: The device hung."},
                   Case{"session", "Graphics capture error: The device hung."}}) {
        World w = world_of(std::string(R"({"capture": {"fail_step": ")") + c.step +
                           R"(", "fail_detail": "The device hung."}})");
        auto services = w.services();
        auto rec = std::make_shared<Record>();
        auto h = services.capture->start(monitor_item(kSimFirstMonitorHandle), recording(rec));
        ASSERT_FALSE(h) << c.step;
        EXPECT_EQ(h.error(), c.text);
        EXPECT_EQ(w.capture->running_captures(), 0u);
    }
    World w = world_of(R"({"capture": {"pacing": "manual"}})");
    auto services = w.services();
    auto unknown = services.capture->start(monitor_item(0x5555), recording(std::make_shared<Record>()));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Failed to convert item to `GraphicsCaptureItem`");
    auto no_handler = services.capture->start(monitor_item(kSimFirstMonitorHandle), [] {
        return Result<std::unique_ptr<FrameHandler>>(err("out of memory"));
    });
    ASSERT_FALSE(no_handler);
    EXPECT_EQ(no_handler.error(), "New handler error: out of memory");

    // A setting the system cannot switch is refused; the probe never asks for one.
    World old = world_of(R"({"capture": {"api_contract": 7}})");
    auto old_services = old.services();
    CaptureSettings s = monitor_item(kSimFirstMonitorHandle);
    s.cursor = CursorSetting::WithCursor;
    auto refused = old_services.capture->start(s, recording(std::make_shared<Record>()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Toggling cursor capture is not supported by the Graphics Capture API on this platform.");
    s.cursor = CursorSetting::SystemDefault;
    s.border = BorderSetting::WithoutBorder;
    EXPECT_EQ(old_services.capture->start(s, recording(std::make_shared<Record>())).error(),
              "Toggling the capture border is not supported by the Graphics Capture API on this platform.");
    EXPECT_EQ(capture_capabilities(old_services.capture->support()), CaptureCapabilities{});
}

TEST(SimCapture, AHandlerErrorEndsTheCaptureAndTheStopReportsIt) {
    World w = world_of(R"({"capture": {"pacing": "manual"}})");
    auto services = w.services();
    auto rec = std::make_shared<Record>();
    rec->fail_at = 1;
    auto h = services.capture->start(monitor_item(kSimFirstMonitorHandle), recording(rec));
    ASSERT_TRUE(h) << h.error();
    w.capture->deliver_frames(3);
    EXPECT_TRUE(h->halt_flag()->load());
    EXPECT_EQ(rec->count(), 2u);
    auto stopped = h->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Frame handler error: Invalid crop size");
    auto again = h->stop();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Failed to stop the capture: its thread handle was taken before");
}

TEST(SimCapture, TheStopWaitsForALateMessageQueueAndGivesUpOnOneThatNeverComes) {
    World late = world_of(R"({"capture": {"pacing": "manual", "message_queue_delay_ms": 150}})");
    auto late_services = late.services();
    auto h = late_services.capture->start(monitor_item(kSimFirstMonitorHandle), recording(std::make_shared<Record>()));
    ASSERT_TRUE(h) << h.error();
    EXPECT_TRUE(h->stop());

    World never = world_of(R"({"capture": {"message_queue_delay_ms": null, "quit_wait_ms": 100}})");
    auto never_services = never.services();
    auto rec = std::make_shared<Record>();
    auto stuck = never_services.capture->start(monitor_item(kSimFirstMonitorHandle), recording(rec));
    ASSERT_TRUE(stuck) << stuck.error();
    auto stopped = stuck->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(),
              "Failed to post the quit message: the capture thread got no message queue within 100 ms");
    // The halted capture hands no more frames to its handler.
    size_t seen = rec->count();
    while (never.capture->running_captures() != 0) std::this_thread::yield();
    EXPECT_EQ(rec->count(), seen);
}

TEST(SimCapture, AShutDownFailureIsTheCaptureThreadsResult) {
    World w = world_of(R"({"capture": {"pacing": "manual", "fail_step": "shutdown"}})");
    auto services = w.services();
    auto h = services.capture->start(monitor_item(kSimFirstMonitorHandle), recording(std::make_shared<Record>()));
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->stop().error(), "Failed to shut down dispatcher queue");
}

// Answers the capability questions from a table and notes which were asked.
struct TableSupport : CaptureSupport {
    std::map<std::string, Result<bool>> answers;
    std::vector<std::string> asked;
    Result<bool> answer(const std::string& q) {
        asked.push_back(q);
        auto it = answers.find(q);
        return it == answers.end() ? Result<bool>(true) : it->second;
    }
    Result<bool> is_property_present(std::string_view type, std::string_view p) override {
        return answer(std::string(type) + "." + std::string(p));
    }
    Result<bool> is_api_contract_present(std::string_view c, uint16_t major) override {
        return answer(std::string(c) + " " + std::to_string(major));
    }
    Result<bool> is_capture_supported() override { return answer("supported"); }
};

TEST(CaptureCapabilities, EachPropertyNeedsItsPropertyTheContractAndSupport) {
    const std::string cursor = "Windows.Graphics.Capture.GraphicsCaptureSession.IsCursorCaptureEnabled";
    const std::string border = "Windows.Graphics.Capture.GraphicsCaptureSession.IsBorderRequired";
    const std::string contract = "Windows.Foundation.UniversalApiContract 8";
    struct Case {
        std::map<std::string, Result<bool>> answers;
        CaptureCapabilities expected;
    };
    std::vector<Case> cases;
    cases.push_back({{}, {CursorSetting::WithCursor, BorderSetting::WithoutBorder}});
    cases.push_back({{{border, false}}, {CursorSetting::WithCursor, BorderSetting::SystemDefault}});
    cases.push_back({{{cursor, err("Class not registered")}}, {CursorSetting::SystemDefault, BorderSetting::WithoutBorder}});
    cases.push_back({{{contract, false}}, {}});
    cases.push_back({{{"supported", err("Unspecified error")}}, {}});
    for (auto& c : cases) {
        TableSupport s;
        s.answers = c.answers;
        EXPECT_EQ(capture_capabilities(s), c.expected);
    }
    TableSupport first_no;
    first_no.answers = {{cursor, false}, {border, false}};
    capture_capabilities(first_no);
    EXPECT_EQ(first_no.asked, (std::vector<std::string>{cursor, border})) << "the first no ends the questions";
}

TEST(SimCaptureWorld, TheSectionsAndTheirRefusals) {
    World w = world_of(R"({"own_pid": 31, "monitors": [{"name": "A", "info_fails": true}, {"name": "B", "mode_fails": true}],
        "windows": [{"title": "T", "style": 1073741824, "ex_style": 128, "rect_fails": 5, "client_rect_fails": 0}],
        "capture": {"cursor_property": false, "supported": true, "frame_rate": 60, "quit_wait_ms": 10}})");
    EXPECT_EQ(w.windows->current_process_id(), 31u);
    WindowHandle t = w.windows->find("T");
    EXPECT_EQ(w.windows->style(t), kWsChild);
    EXPECT_EQ(w.windows->ex_style(t), kWsExToolWindow);
    EXPECT_FALSE(w.windows->window_rect(t));
    EXPECT_EQ(w.windows->last_error(), 5u);
    EXPECT_FALSE(w.windows->client_rect(t));
    EXPECT_EQ(w.windows->last_error(), 0u);
    EXPECT_FALSE(w.windows->window_rect(0x7777));
    EXPECT_EQ(w.windows->last_error(), kErrorInvalidWindowHandle);
    EXPECT_EQ(window_error_message(5), "Access is denied.");
    // The state reads the style bits; the failures are worded from the last error, their kind by its code.
    EXPECT_EQ(*w.windows->state(t), (WindowState{.visible = true, .tool = true, .child = true}));
    struct Wording {
        uint32_t code;
        WindowErrorKind kind;
        const char* message;
    };
    for (const Wording& c : {Wording{1400, WindowErrorKind::Gone, "A Windows API call failed: Invalid window handle. (0x00000578)"},
                             Wording{5, WindowErrorKind::Refused, "A Windows API call failed: Access is denied. (0x00000005)"},
                             Wording{0, WindowErrorKind::Unexplained,
                                     "A Windows API call failed: The operation completed successfully. (0x00000000)"},
                             Wording{0x1234ABCD, WindowErrorKind::Refused, "A Windows API call failed: 0x1234ABCD"}}) {
        EXPECT_EQ(window_error(c.code).kind, c.kind) << c.code;
        EXPECT_EQ(window_error(c.code).message, c.message);
    }
    EXPECT_EQ(w.windows->window_rect(t).error().message, window_error(5).message);
    EXPECT_EQ(w.windows->client_rect(t).error().kind, WindowErrorKind::Unexplained) << "a failure without a reason";
    EXPECT_EQ(w.windows->state(0x7777).error().kind, WindowErrorKind::Gone);
    SimWindow minimised;
    minimised.style |= kWsMinimize;
    minimised.ex_style = 0;
    minimised.visible = false;
    EXPECT_EQ(*w.windows->state(w.windows->add(minimised)), (WindowState{.minimised = true}));
    EXPECT_EQ(w.monitors->display(kSimFirstMonitorHandle).error(), "Failed to get monitor information.");
    EXPECT_EQ(w.monitors->resolution(kSimFirstMonitorHandle).error(), "Failed to get monitor information.");
    EXPECT_EQ(w.monitors->display(kSimFirstMonitorHandle + 1)->device_name, "B");
    EXPECT_EQ(w.monitors->resolution(kSimFirstMonitorHandle + 1).error(), "Failed to get the monitor's display settings.");
    EXPECT_EQ(w.monitors->handles()->size(), 2u);
    EXPECT_EQ(w.monitors->monitor_at(0, 0), kSimFirstMonitorHandle);
    EXPECT_FALSE(w.monitors->monitor_at(-1, 0));
    auto c = w.capture->config();
    EXPECT_FALSE(c.cursor_property);
    EXPECT_EQ(c.frame_rate, 60u);
    EXPECT_EQ(c.quit_wait_ms, 10u);

    struct Refusal {
        const char* doc;
        const char* text;
    };
    for (auto r : {Refusal{R"({"capture": {"fail_step": "nope"}})",
                           "world file: capture.fail_step must be one of runtime, dispatcher_queue, item, device, "
                           "frame_pool, session, shutdown"},
                   Refusal{R"({"capture": {"pacing": "fast"}})", "world file: capture.pacing must be \"realtime\" or \"manual\""},
                   Refusal{R"({"capture": {"staging_fails": "copy"}})",
                           "world file: capture.staging_fails must be \"create\", \"map\" or null"},
                   Refusal{R"({"capture": {"timeless_frames": [-1]}})",
                           "world file: capture.timeless_frames must be an array of frame counters"},
                   Refusal{R"({"capture": {"frame_rate": 0}})", "world file: capture.frame_rate must be an integer from 1 to 240"},
                   Refusal{R"({"capture": []})", "world file: capture must be an object"},
                   Refusal{R"({"monitors": [{"color": "red"}]})", "world file: monitors[0].color must be a colour \"#RRGGBB\""},
                   Refusal{R"({"windows": [{"color": "#12345"}]})", "world file: windows[0].color must be a colour \"#RRGGBB\""},
                   Refusal{R"({"own_pid": -3})", "world file: own_pid must be an integer from 0 to 4294967295"}}) {
        auto bad = parse_world(json::parse(r.doc));
        ASSERT_FALSE(bad) << r.doc;
        EXPECT_EQ(bad.error(), r.text);
    }
}

}  // namespace
}  // namespace tw::platform::sim
