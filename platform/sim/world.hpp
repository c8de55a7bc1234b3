// The simulated desktop: a world file (JSON) describes it at start-up; tests and the scenario driver drive it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/services.hpp"
#include "sim/automation.hpp"
#include "sim/desktop.hpp"
#include "sim/keyboard.hpp"
#include "sim/loopback.hpp"
#include "sim/microphone.hpp"
#include "sim/monitors.hpp"
#include "capture/ffmpeg_encoder.hpp"
#include "sim/screen_capture.hpp"
#include "sim/sim_installer.hpp"
#include "sim/screen_programs.hpp"
#include "sim/windows.hpp"

namespace tw::platform::sim {

struct World {
    std::shared_ptr<SimMonitors> monitors;
    std::shared_ptr<SimClipboard> clipboard = std::make_shared<SimClipboard>();
    std::shared_ptr<SimTray> tray = std::make_shared<SimTray>();
    std::shared_ptr<SimNotifications> notifications = std::make_shared<SimNotifications>();
    std::shared_ptr<SimRegistry> registry = std::make_shared<SimRegistry>();
    // None: like Windows, the simulated desktop registers URL schemes in `registry`. A test may give its own.
    std::shared_ptr<UrlSchemes> url_schemes;
    std::shared_ptr<SimHotkeys> hotkeys = std::make_shared<SimHotkeys>();
    std::shared_ptr<SimOpener> opener = std::make_shared<SimOpener>();
    std::shared_ptr<SimAutostart> autostart = std::make_shared<SimAutostart>();
    // The credential store is the system's own (or a test's): the simulation keeps none.
    std::shared_ptr<CredentialStore> credentials;
    // Programs run for real: the simulation has no processes of its own.
    std::shared_ptr<Processes> processes;
    // What programs started on this desktop find: its program folders first on their search path, and the
    // displays for a screen copy (sim/screen_programs.hpp). `services()` hands out `processes` so wrapped.
    SimProgramsConfig programs;
    std::shared_ptr<SimInstaller> installer = std::make_shared<SimInstaller>();
    std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
    // Types into `windows` and pastes from `clipboard`.
    std::shared_ptr<SimKeyboard> keyboard = std::make_shared<SimKeyboard>(windows, clipboard);
    std::shared_ptr<SimAudioHost> audio = std::make_shared<SimAudioHost>();
    std::shared_ptr<SimLoopback> loopback = std::make_shared<SimLoopback>();
    // Reads the tabs of `windows`.
    std::shared_ptr<SimAutomation> automation = std::make_shared<SimAutomation>(windows);
    // Captures `monitors` and `windows` (attached by `services()`).
    std::shared_ptr<SimScreenCapture> capture = std::make_shared<SimScreenCapture>();
    // The real MP4 encoder.
    std::shared_ptr<EncoderFactory> encoders = std::make_shared<FfmpegEncoderFactory>();
    // The steady clock, or a manual one that tests advance.
    std::shared_ptr<Clock> clock = system_clock();
    // Whether the desktop has voice typing of its own behind Super+H (the real Linux desktop has none).
    bool system_voice_typing = true;
    Services services() const;
};

class Fields;
// Reads a window's fields as the world file's `windows[]` and the driver's `open_window` give them (all but
// "focused"); the first problem stays in the reader's error.
void read_window(Fields& fields, SimWindow& window);

// The default world: one 1920 x 1080 primary display at scale 1, no windows, and a microphone (48000 Hz mono
// F32) that delivers silence at wall-clock pace.
World default_world();
// A world from its JSON description; missing sections take the defaults. Errors name the bad field. Relative
// file names in it are taken from `base_dir` (the world file's folder when it is loaded from a file).
Result<World> parse_world(const nlohmann::json& doc, const std::filesystem::path& base_dir = {});
Result<World> load_world(const std::filesystem::path& file);

}  // namespace tw::platform::sim
