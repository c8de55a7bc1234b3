#include "app/tray_status.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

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

// The status thread on a manual clock with the product's tray icon; `pass()` lets one second go by and answers
// the tooltip it left.
struct TrayThread {
    std::shared_ptr<platform::sim::SimTray> tray = std::make_shared<platform::sim::SimTray>();
    std::shared_ptr<platform::sim::ManualClock> clock = std::make_shared<platform::sim::ManualClock>();
    std::shared_ptr<int> owner = std::make_shared<int>(0);

    bool started() {
        platform::TrayIconSpec icon;
        icon.id = "main-tray";
        icon.tooltip = "Tallowick AI";
        if (!tray->add(icon, [](const platform::TrayEvent&) {})) return false;
        start_tray_status_thread(owner, clock, tray);
        return clock->wait_for_sleepers(1, 5s);
    }
    std::string pass() {
        const uint64_t begun = clock->sleeps_begun();
        clock->advance(1s);
        EXPECT_TRUE(clock->wait_for_sleeps_begun(begun + 1, 5s));
        return tray->icon("main-tray")->tooltip;
    }
};

// The thread on a manual clock against the process's microphone recorder: one pass per second of the clock,
// the tooltip back to the product name after the stop, and no pass once its owner is gone.
TEST(TrayStatus, ThreadFollowsTheMicrophoneRecorderOnItsClock) {
    const tw::testing::ScratchDir scratch{"tw-tray"};
    const fs::path& dir = scratch.path;
    TrayThread run;
    ASSERT_TRUE(run.started());
    auto& tray_clock = run.clock;
    auto& owner = run.owner;
    auto pass = [&] { return run.pass(); };
    EXPECT_EQ(pass(), "Tallowick AI");

    platform::sim::MicrophoneSettings settings;
    settings.pacing = platform::sim::Pacing::Manual;
    auto mic = std::make_shared<platform::sim::SimMicrophone>(settings);
    auto audio_clock = std::make_shared<platform::sim::ManualClock>();
    auto started = recording::mic_recorder().start(
        [&]() -> Result<fs::path> { return dir; }, std::chrono::system_clock::now(),
        {std::make_shared<platform::sim::SimAudioHost>(mic), audio_clock});
    ASSERT_TRUE(started) << started.error();
    tw::testing::eventually([&] { return mic->playing_streams() > 0; });
    audio_clock->advance(125900ms);
    ASSERT_EQ(mic->feed(480), 1u);
    EXPECT_EQ(pass(), "\u25CF Mic recording \u00B7 02:05");
    ASSERT_TRUE(recording::mic_recorder().stop());
    EXPECT_EQ(pass(), "Tallowick AI");

    owner.reset();
    tray_clock->advance(1s);
    tw::testing::eventually([&] { return tray_clock->sleepers() == 0; });
    EXPECT_EQ(tray_clock->sleepers(), 0u);
}

// A screen recording of the process's screen recorder shows on the tray, and the product name comes back
// after its stop.
TEST(TrayStatus, ThreadShowsTheScreenRecorder) {
    const tw::testing::ScratchDir scratch{"tw-tray-screen"};
    auto world = platform::sim::parse_world(
        nlohmann::json::parse(R"({"microphone": {"present": false}, "capture": {"pacing": "manual"}})"));
    ASSERT_TRUE(world) << world.error();
    (void)world->services();
    TrayThread run;
    ASSERT_TRUE(run.started());
    auto& tray_clock = run.clock;
    auto& owner = run.owner;
    auto pass = [&] { return run.pass(); };
    recording::ScreenRecorderHost host{[&]() -> Result<fs::path> { return scratch.path; }, {}, {}, {},
                                       {world->capture, world->encoders, world->audio, world->monitors,
                                        world->windows, nullptr}};
    auto started = recording::screen_recorder().start(std::chrono::system_clock::now(), {"fullscreen", {}, {}}, host);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(pass().rfind("\u25CF Screen recording \u00B7 00:0", 0), 0u);
    ASSERT_TRUE(world->capture->deliver_frames(2));
    auto stopped = recording::screen_recorder().stop(host);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(pass(), "Tallowick AI");
    owner.reset();
    tray_clock->advance(1s);
}

}  // namespace
}  // namespace tw::app
