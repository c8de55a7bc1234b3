// What dictation needs of a desktop beside the Windows program's: the hotkey's conflict kept for pages that
// start later and the hotkey taken back once free, failed dictations told by a notification while the main
// window is hidden, a microphone that fails mid-dictation, and a primary display the system names wherever it
// lies. The simulated desktop keeps the Windows program's behaviour; the real desktop's services are stood in
// for here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation_notices.hpp"
#include "app/shell.hpp"
#include "dictate/capture.hpp"
#include "dictate/commands.hpp"
#include "dictate/live_protocol.hpp"
#include "recording/screen_lists.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace tw {
namespace {

using platform::MonitorInfo;
using testing::Answer;
using testing::DeliveredEvent;
using testing::TestApp;

Answer rejected(const std::string& text) {
    return {false, nlohmann::json(text).dump()};
}

void settle(TestApp& app) {
    app.on_loop([] {});
}

std::vector<DeliveredEvent> events_named(TestApp& app, const std::string& name) {
    settle(app);
    std::vector<DeliveredEvent> out;
    for (auto& e : app.events())
        if (e.event == name && e.window == "main") out.push_back(e);
    return out;
}

// ---- what a command's answer says went wrong

TEST(DictationFailure, TheAnswersOfTheDictationCommandsInTheBannersWords) {
    const std::string pasted_text = R"({"transcribe":{"text":"hello"},"paste":{"pasted":)";
    struct Case {
        const char* cmd;
        bool ok;
        std::string json;
        std::optional<std::string> failure;
    } cases[] = {
        {"dictate_start", false, R"("No foreground window")", "Failed to start: No foreground window"},
        {"dictate_start", true, R"({"pid":1})", std::nullopt},
        {"dictate_stream_start", false, R"("Audio capture already running")",
         "Failed to start cloud dictation: Audio capture already running"},
        {"dictate_stop_and_paste", false, R"("No active dictation session")",
         "Transcription failed: No active dictation session"},
        {"dictate_stop_and_paste", true, pasted_text + R"(false,"error":"The window is gone"}})",
         "The window is gone"},
        {"dictate_stop_and_paste", true, pasted_text + R"(false,"error":null}})", "Paste failed"},
        {"dictate_stop_and_paste", true, pasted_text + R"(true,"error":null}})", std::nullopt},
        // Nothing heard: nothing was to be pasted.
        {"dictate_stop_and_paste", true, R"({"transcribe":{"text":" \n"},"paste":{"pasted":false}})",
         std::nullopt},
        {"dictate_cancel", false, R"("poisoned lock: another task failed inside")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.json);
        EXPECT_EQ(app::dictation_failure(c.cmd, c.ok, c.json), c.failure);
    }
}

// ---- notifications while the main window is hidden

class Notices : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dictate::stop_capture());
        editor = app.world().windows->add(platform::sim::SimWindow{.title = u"Notes - Editor"});
        ASSERT_TRUE(app.world().windows->focus(editor));
    }
    void TearDown() override { EXPECT_TRUE(dictate::stop_capture()); }

    std::vector<platform::Notification> shown(size_t at_least) {
        std::vector<platform::Notification> now;
        (void)testing::eventually([&] {
            now = app.world().notifications->shown();
            return now.size() >= at_least;
        });
        return now;
    }
    void main_visible(bool visible) {
        auto main = app.handle().get_window(app::kMainLabel);
        ASSERT_TRUE(main);
        ASSERT_TRUE(visible ? main->show() : main->hide());
    }

    TestApp app{platform::sim::default_world(),
                [](platform::Services& s) { s.notify_dictation_failures = true; }};
    platform::WindowHandle editor = 0;
};

TEST_F(Notices, AFailedDictationIsToldOnceForEachFailureWhileTheMainWindowIsHidden) {
    main_visible(false);
    app.world().audio->microphone()->unplug();
    EXPECT_EQ(app.call("dictate_start"), rejected("No input device available"));
    EXPECT_EQ(app.call("dictate_stop_and_paste"), rejected("No active dictation session"));
    auto told = shown(2);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].title, "Dictation failed");
    EXPECT_EQ(told[0].body, "Failed to start: No input device available");
    EXPECT_EQ(told[1].body, "Transcription failed: No active dictation session");

    // With the main window in front its banner says it: no notification. A failure while it is hidden again
    // marks when one would have come.
    main_visible(true);
    EXPECT_EQ(app.call("dictate_start"), rejected("No input device available"));
    main_visible(false);
    EXPECT_EQ(app.call("dictate_stop_and_paste"), rejected("No active dictation session"));
    told = shown(3);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2].body, "Transcription failed: No active dictation session");
    app.world().audio->microphone()->plug();
}

TEST(NoticesOff, TheWindowsProgramTellsNothing) {
    TestApp app;
    ASSERT_TRUE(app.handle().get_window(app::kMainLabel)->hide());
    EXPECT_EQ(app.call("dictate_stop_and_paste"), rejected("No active dictation session"));
    settle(app);
    EXPECT_TRUE(app.world().notifications->shown().empty());
}

// ---- a microphone that fails mid-dictation

TEST_F(Notices, AMicrophoneUnpluggedMidDictationIsToldAtOnceAndWhatItHeardStays) {
    platform::sim::MicrophoneSettings manual;
    manual.config = {1, 16000, platform::SampleFormat::F32};
    manual.source = platform::sim::MicSource::tone(440, 0.5);
    manual.pacing = platform::sim::Pacing::Manual;
    ASSERT_TRUE(app.world().audio->microphone()->configure(manual));
    main_visible(false);
    ASSERT_TRUE(app.call("dictate_start").ok);
    app.world().audio->microphone()->feed(1600);
    app.world().audio->microphone()->unplug();
    const std::string text = std::string(dictate::kMicrophoneLost) + platform::kDeviceGone;
    EXPECT_TRUE(testing::eventually([&] { return !events_named(app, "dictate://microphone-lost").empty(); }));
    EXPECT_EQ(
        events_named(app, "dictate://microphone-lost"),
        (std::vector<DeliveredEvent>{{"main", "dictate://microphone-lost", nlohmann::json(text).dump()}}));
    auto told = shown(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].body, text);
    // The dictation is still open, with what was heard before the loss.
    EXPECT_EQ(app.call("dictate_is_active"), (Answer{true, "true"}));
    auto heard = dictate::stop_and_take();
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->size(), 1600u);
    ASSERT_TRUE(app.call("dictate_cancel").ok);
    app.world().audio->microphone()->plug();
}

TEST_F(Notices, AnErrorThatEndsACloudSessionIsToldInTheBannersWords) {
    main_visible(false);
    ASSERT_EQ(::setenv("TALLOWICK_API_WS", "ws://127.0.0.1:9/ws/dictate", 1), 0);
    EXPECT_EQ(app.call("dictate_stream_start", R"({"token":"t"})"), (Answer{true, "null"}));
    auto told = shown(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, "Dictation failed");
    EXPECT_EQ(told[0].body, "unsupported URL (expected wss://): ws://127.0.0.1:9/ws/dictate");
    EXPECT_EQ(app.call("dictate_stream_stop"), (Answer{true, "null"}));
    ::unsetenv("TALLOWICK_API_WS");
}

TEST(LiveErrorText, IsTheBannersLine) {
    using P = dictate::LiveErrorPayload;
    EXPECT_EQ(dictate::live_error_text(P::daily_limit_reached()),
              "Daily dictation limit reached \xe2\x80\x94 try again tomorrow.");
    EXPECT_EQ(dictate::live_error_text(P::session_limit()), "Session ended at the 10-minute limit.");
    EXPECT_EQ(dictate::live_error_text(P::network("")), "Couldn't reach the dictation service.");
    EXPECT_EQ(dictate::live_error_text(P::network("connection timed out")), "connection timed out");
    EXPECT_EQ(dictate::live_error_text(P::unknown("")), "unknown");
    EXPECT_EQ(dictate::live_error_text(P::unknown("bad frame")), "bad frame");
}

TEST(CaptureLoss, IsToldOnceWhileItsCaptureRunsAndNeverAfterTheStop) {
    ASSERT_TRUE(dictate::stop_capture());
    platform::sim::MicrophoneSettings manual;
    manual.config = {1, 16000, platform::SampleFormat::F32};
    manual.pacing = platform::sim::Pacing::Manual;
    auto mic = std::make_shared<platform::sim::SimMicrophone>(manual);
    platform::sim::SimAudioHost audio(mic);
    std::mutex mutex;
    std::vector<std::string> told;
    auto lost = [&](const std::string& d) {
        std::lock_guard lk(mutex);
        told.push_back(d);
    };
    ASSERT_TRUE(dictate::start_capture(audio, nullptr, lost));
    EXPECT_EQ(mic->raise_error("overrun"), 1u);
    EXPECT_EQ(mic->raise_error("again"), 1u);
    {
        std::lock_guard lk(mutex);
        EXPECT_EQ(told, std::vector<std::string>{"overrun"});
    }
    ASSERT_TRUE(dictate::stop_capture());

    // A capture stopped and a new one started: the old stream's failures are not the new capture's.
    told.clear();
    ASSERT_TRUE(dictate::start_capture(audio, nullptr, lost));
    ASSERT_TRUE(dictate::stop_capture());
    EXPECT_EQ(mic->raise_error("late"), 0u);
    std::lock_guard lk(mutex);
    EXPECT_TRUE(told.empty());
}

// ---- the hotkey

TEST(HotkeyConflict, IsKeptForAPageThatAsksLater) {
    auto world = platform::sim::default_world();
    world.hotkeys->take("Ctrl+Shift+Space");
    TestApp app(world);
    EXPECT_EQ(
        app.call("dictate_desktop"),
        (Answer{
            true,
            R"({"hotkey_conflict":"HotKey already registered: Ctrl+Shift+Space","system_voice_typing":true})"}));

    auto free_world = platform::sim::default_world();
    free_world.system_voice_typing = false;
    TestApp free(free_world);
    EXPECT_EQ(free.call("dictate_desktop"),
              (Answer{true, R"({"hotkey_conflict":null,"system_voice_typing":false})"}));
}

// A desktop that waits for a hotkey another program holds: taken at first, handed over later.
class WaitingHotkeys : public platform::Hotkeys {
  public:
    Result<void> register_hotkey(const platform::Hotkey&, std::function<void(platform::KeyState)>) override {
        return err("HotKey already registered: Ctrl+Shift+Space");
    }
    Result<void> unregister_hotkey(const platform::Hotkey&) override { return {}; }
    Result<void> keep_hotkey(const platform::Hotkey& hotkey, std::function<void(platform::KeyState)> handler,
                             platform::HotkeyHeld held) override {
        std::lock_guard lk(mutex);
        this->held = std::move(held);
        return register_hotkey(hotkey, std::move(handler));
    }
    void hand(const std::optional<std::string>& conflict) {
        platform::HotkeyHeld h;
        {
            std::lock_guard lk(mutex);
            h = held;
        }
        h(conflict);
    }
    std::mutex mutex;
    platform::HotkeyHeld held;
};

TEST(HotkeyConflict, AHotkeyFreedLaterIsTakenAndThePagesAreTold) {
    auto keys = std::make_shared<WaitingHotkeys>();
    ::testing::internal::CaptureStderr();
    TestApp app(platform::sim::default_world(), [&](platform::Services& s) {
        s.hotkeys = keys;
        s.desktop_log_texts = true;
    });
    settle(app);
    const std::string conflict = "HotKey already registered: Ctrl+Shift+Space";
    EXPECT_EQ(events_named(app, "dictate://hotkey-conflict").size(), 1u);

    keys->hand(std::nullopt);
    EXPECT_TRUE(
        testing::eventually([&] { return !events_named(app, "dictate://hotkey-registered").empty(); }));
    EXPECT_EQ(app.call("dictate_desktop"),
              (Answer{true, R"({"hotkey_conflict":null,"system_voice_typing":true})"}));

    // Lost again (another program grabbed it after a keymap change): the conflict is back.
    keys->hand(conflict);
    EXPECT_TRUE(
        testing::eventually([&] { return events_named(app, "dictate://hotkey-conflict").size() == 2; }));
    EXPECT_EQ(
        app.call("dictate_desktop").json,
        R"({"hotkey_conflict":"HotKey already registered: Ctrl+Shift+Space","system_voice_typing":true})");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[dictate] failed to register global hotkey: " + conflict + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[dictate] global hotkey registered: Ctrl+Shift+Space\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[dictate] lost the global hotkey: " + conflict + "\n"), std::string::npos) << log;
}

TEST(HotkeyConflict, TheStartUpLineNamesTheKeysOfTheDesktop) {
    for (bool own : {false, true}) {
        ::testing::internal::CaptureStderr();
        {
            TestApp app(platform::sim::default_world(),
                        [&](platform::Services& s) { s.desktop_log_texts = own; });
            settle(app);
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        const std::string keys = own ? "Ctrl+Shift+Space" : "Cmd+Shift+Space";
        EXPECT_NE(log.find("[dictate] global hotkey registered: " + keys + "\n"), std::string::npos) << log;
    }
}

// ---- the primary display

// The simulated displays, on a desktop that names its primary wherever it lies.
class NamedPrimary : public platform::sim::SimMonitors {
  public:
    using SimMonitors::SimMonitors;
    bool names_primary() const override { return true; }
};

MonitorInfo display(std::string name, int32_t x, int32_t y, uint32_t w, uint32_t h, double scale,
                    bool primary) {
    return MonitorInfo{std::move(name), x, y, w, h, scale, primary};
}

TEST(PrimaryDisplay, IsTheOneTheSystemNamesWhereItNamesOne) {
    const std::vector<MonitorInfo> left_origin = {display("DP-1", 0, 0, 1920, 1080, 1.0, false),
                                                  display("HDMI-1", 1920, 0, 2560, 1440, 1.0, true)};
    struct Case {
        const char* name;
        std::vector<MonitorInfo> displays;
        bool named;
        std::optional<std::string> primary;
    } cases[] = {
        {"Windows: the display at the origin", left_origin, false, "DP-1"},
        {"named: the one the system marks, on the right", left_origin, true, "HDMI-1"},
        {"named without a mark: the origin's", {display("A", 0, 0, 10, 10, 1, false)}, true, "A"},
        {"nothing at the origin: the mark", {display("A", 10, 0, 10, 10, 1, true)}, false, "A"},
        {"none", {}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = recording::primary_display(c.displays, c.named);
        EXPECT_EQ(p ? std::optional(p->device_name) : std::nullopt, c.primary);
        auto list = recording::display_list(c.displays, c.named);
        for (const auto& d : list) EXPECT_EQ(d.isPrimary, c.primary && d.name == *c.primary) << d.name;
    }
}

TEST(PrimaryDisplay, TheHudGoesToTheBottomOfTheNamedPrimaryWhereverItLies) {
    struct Case {
        MonitorInfo primary;
        bool named;
        double x, y;
    } cases[] = {
        {display("HDMI-1", 1920, 0, 1920, 1080, 1.0, true), false, 790, 916},
        {display("HDMI-1", 1920, 0, 1920, 1080, 1.0, true), true, 2710, 916},
        {display("DP-2", 2560, 360, 2560, 1440, 1.25, true), true, 2048 + 854, 288 + 988},
        {display("screen", 0, 0, 1366, 768, 1.25, true), true, 376.4, 450.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.primary.device_name + (c.named ? " named" : ""));
        auto [x, y] = dictate::hud_position(c.primary, c.named);
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
    }

    // Through the start: two displays, the primary on the right.
    ASSERT_TRUE(dictate::stop_capture());
    auto world = platform::sim::default_world();
    world.monitors = std::make_shared<NamedPrimary>(std::vector<MonitorInfo>{
        display("DP-1", 0, 0, 1920, 1080, 1.0, false), display("HDMI-1", 1920, 0, 1920, 1080, 1.0, true)});
    TestApp app(world);
    ASSERT_TRUE(
        app.world().windows->focus(app.world().windows->add(platform::sim::SimWindow{.title = u"Notes"})));
    ASSERT_TRUE(app.call("dictate_start").ok);
    host::WindowState hud = app.handle().get_window(dictate::kHudLabel)->state();
    EXPECT_EQ(hud.x, 2710);
    EXPECT_EQ(hud.y, 916);
    auto displays = nlohmann::json::parse(app.call("list_displays").json);
    EXPECT_EQ(displays[0]["isPrimary"], false);
    EXPECT_EQ(displays[1]["isPrimary"], true);
    EXPECT_EQ(app.call("dictate_cancel"), (Answer{true, "null"}));
}

}  // namespace
}  // namespace tw
