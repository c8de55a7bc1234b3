#include "app/tray_status.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "app/recorders.hpp"
#include "recording/mic_recorder.hpp"
#include "recording/screen_recorder.hpp"
#include "sim/world.hpp"
#include "sim/desktop.hpp"
#include "sim/manual_clock.hpp"
#include "sim/microphone.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TooltipCase {
    TrayRecorder screen, mic, system;
    std::string tooltip;
};

TEST(TrayStatus, TooltipNamesTheFirstRecorderThatRecords) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TrayRecorder screen_idle{"Screen"}, mic_idle{"Mic"}, system_idle{"System audio"};
    const TooltipCase cases[] = {
        {screen_idle, mic_idle, system_idle, "Tallowick AI"},
        {screen_idle, {"Mic", true, 125.9}, system_idle, "\u25CF Mic recording \u00B7 02:05"},
        {screen_idle, {"Mic", true, 3600}, system_idle, "\u25CF Mic recording \u00B7 60:00"},
        {screen_idle, {"Mic", true, 59.99}, system_idle, "\u25CF Mic recording \u00B7 00:59"},
        {screen_idle, {"Mic", true, 6000}, system_idle, "\u25CF Mic recording \u00B7 100:00"},
        {screen_idle, {"Mic", true, nan}, system_idle, "\u25CF Mic recording \u00B7 00:00"},
        {screen_idle, {"Mic", true, 1e300}, system_idle, "\u25CF Mic recording \u00B7 153722867280912930:07"},
        {screen_idle,
         {"Mic", true, -1e300},
         system_idle,
         "\u25CF Mic recording \u00B7 -153722867280912930:-8"},
        // Priority: screen, then microphone, then system audio; only is_recording decides.
        {{"Screen", true, 61},
         {"Mic", true, 5},
         {"System audio", true, 7},
         "\u25CF Screen recording \u00B7 01:01"},
        {{"Screen", false, 99},
         {"Mic", false, 99},
         {"System audio", true, 7},
         "\u25CF System audio recording \u00B7 00:07"},
    };
    for (const auto& c : cases) {
        const TrayRecorder recorders[] = {c.screen, c.mic, c.system};
        EXPECT_EQ(tray_tooltip(recorders), c.tooltip);
    }
}

// The status thread on a manual clock with the product's tray icon, reading the recorders `read` gives; `pass()`
// lets one second go by and answers the tooltip it left.
struct TrayThread {
    std::shared_ptr<platform::sim::SimTray> tray = std::make_shared<platform::sim::SimTray>();
    std::shared_ptr<platform::sim::ManualClock> clock = std::make_shared<platform::sim::ManualClock>();
    std::unique_ptr<TrayStatusThread> thread;

    bool started(TrayStatusThread::Reader read) {
        platform::TrayIconSpec icon;
        icon.id = "main-tray";
        icon.tooltip = "Tallowick AI";
        if (!tray->add(icon, [](const platform::TrayEvent&) {})) return false;
        thread = std::make_unique<TrayStatusThread>(std::move(read), tray, clock);
        return clock->wait_for_sleepers(1, 5s);
    }
    std::string pass() {
        const uint64_t begun = clock->sleeps_begun();
        clock->advance(1s);
        EXPECT_TRUE(clock->wait_for_sleeps_begun(begun + 1, 5s));
        return tray->icon("main-tray")->tooltip;
    }
    // Asks the thread to end; it does at the end of the second under way.
    void stop() {
        thread->request_stop();
        clock->advance(1s);
        thread->stop();
    }
};

std::array<TrayRecorder, 3> reading_mic(recording::MicRecorder& mic) {
    auto st = mic.status();
    return {TrayRecorder{"Screen"}, TrayRecorder{"Mic", st && st->is_recording, st ? st->duration_seconds : 0.0},
            TrayRecorder{"System audio"}};
}

// The thread on a manual clock against a microphone recorder: one pass per second of the clock, the tooltip
// back to the product name after the stop, and no pass once it was stopped.
TEST(TrayStatus, ThreadFollowsTheMicrophoneRecorderOnItsClock) {
    const tw::testing::ScratchDir scratch{"tw-tray"};
    const fs::path& dir = scratch.path;
    recording::MicRecorder recorder;
    TrayThread run;
    ASSERT_TRUE(run.started([&] { return reading_mic(recorder); }));
    auto pass = [&] { return run.pass(); };
    EXPECT_EQ(pass(), "Tallowick AI");

    platform::sim::MicrophoneSettings settings;
    settings.pacing = platform::sim::Pacing::Manual;
    auto mic = std::make_shared<platform::sim::SimMicrophone>(settings);
    auto audio_clock = std::make_shared<platform::sim::ManualClock>();
    auto started = recorder.start([&]() -> Result<fs::path> { return dir; }, std::chrono::system_clock::now(),
                                  {std::make_shared<platform::sim::SimAudioHost>(mic), audio_clock});
    ASSERT_TRUE(started) << started.error();
    tw::testing::eventually([&] { return mic->playing_streams() > 0; });
    audio_clock->advance(125900ms);
    ASSERT_EQ(mic->feed(480), 1u);
    EXPECT_EQ(pass(), "\u25CF Mic recording \u00B7 02:05");
    ASSERT_TRUE(recorder.stop());
    EXPECT_EQ(pass(), "Tallowick AI");

    run.stop();
    run.clock->advance(1s);
    EXPECT_EQ(run.clock->sleepers(), 0u);
}

// A screen recording shows on the tray, and the product name comes back after its stop.
TEST(TrayStatus, ThreadShowsTheScreenRecorder) {
    const tw::testing::ScratchDir scratch{"tw-tray-screen"};
    auto world = platform::sim::parse_world(
        nlohmann::json::parse(R"({"microphone": {"present": false}, "capture": {"pacing": "manual"}})"));
    ASSERT_TRUE(world) << world.error();
    (void)world->services();
    Recorders recorders;
    TrayThread run;
    ASSERT_TRUE(run.started([&] { return read_recorders(recorders); }));
    auto pass = [&] { return run.pass(); };
    recording::ScreenRecorderHost host{[&]() -> Result<fs::path> { return scratch.path; }, {}, {}, {},
                                       {world->capture, world->encoders, world->audio, world->monitors,
                                        world->windows, nullptr}};
    auto started = recorders.screen.start(std::chrono::system_clock::now(), {"fullscreen", {}, {}}, host);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(pass().rfind("\u25CF Screen recording \u00B7 00:0", 0), 0u);
    ASSERT_TRUE(world->capture->deliver_frames(2));
    auto stopped = recorders.screen.stop(host);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(pass(), "Tallowick AI");
    run.stop();
}

// In real time (no clock), a stop ends the thread at once, mid-second.
TEST(TrayStatus, AStopInRealTimeEndsTheThreadAtOnce) {
    auto tray = std::make_shared<platform::sim::SimTray>();
    std::atomic<int> passes{0};
    TrayStatusThread thread(
        [&] {
            ++passes;
            return std::array<TrayRecorder, 3>{TrayRecorder{"Screen"}, TrayRecorder{"Mic"}, TrayRecorder{"System audio"}};
        },
        tray);
    const auto begun = std::chrono::steady_clock::now();
    thread.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 500ms);
    EXPECT_EQ(passes.load(), 0);
}

}  // namespace
}  // namespace tw::app
