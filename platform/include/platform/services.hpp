// The operating-system services the system uses, chosen once at start-up and handed down.
#pragma once

#include <memory>

#include "platform/audio.hpp"
#include "platform/automation.hpp"
#include "platform/clock.hpp"
#include "platform/credentials.hpp"
#include "platform/desktop.hpp"
#include "platform/encoder.hpp"
#include "platform/installer.hpp"
#include "platform/keyboard.hpp"
#include "platform/loopback.hpp"
#include "platform/monitors.hpp"
#include "platform/process.hpp"
#include "platform/screen_capture.hpp"
#include "platform/sound_captures.hpp"
#include "platform/windows.hpp"

namespace tw::platform {

struct Services {
    std::shared_ptr<Monitors> monitors;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Tray> tray;
    std::shared_ptr<Notifications> notifications;
    std::shared_ptr<Registry> registry;
    // The handlers of URL schemes where the desktop has its own registration of them; without it the
    // deep-link registration goes to the registry.
    std::shared_ptr<UrlSchemes> url_schemes;
    std::shared_ptr<Hotkeys> hotkeys;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<Autostart> autostart;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<Processes> processes;
    std::shared_ptr<Installer> installer;
    std::shared_ptr<DesktopWindows> windows;
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<AudioHost> audio;
    std::shared_ptr<LoopbackAudio> loopback;
    std::shared_ptr<Automation> automation;
    // The sound server's record streams of other programs, where the desktop can list them; none on the
    // simulated desktop, whose meetings end by their windows and tabs alone.
    std::shared_ptr<SoundCaptures> sound_captures{};
    // The screen and window capture layer, and the MP4 encoders it records into.
    std::shared_ptr<ScreenCapture> capture;
    std::shared_ptr<EncoderFactory> encoders;
    std::shared_ptr<Clock> clock = system_clock();
    // The desktop has voice typing of its own, opened and closed with Super+H (Win+H); without it the command
    // that toggles it is refused instead of sending that chord to whatever has the focus.
    bool system_voice_typing = true;
    // A screenshot of the whole primary display runs the system's screen-copy program (`powershell` with its
    // script) where true; where false it is a still of `capture`, as the region and window screenshots are
    // everywhere.
    bool screenshot_program = false;
};

}  // namespace tw::platform
