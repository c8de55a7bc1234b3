// The operating-system services the system uses, chosen once at start-up and handed down.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
#include "platform/screen_copy.hpp"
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
    // A recording whose sound cannot be opened (no sound server answers, no device) fails its start, and one
    // whose sound fails while it records (the device went away) stops and says so, as a failed write does.
    // Where false (the system the simulated desktop stands for), both are only logged: the recording goes on
    // without that sound.
    bool sound_failures_end_recordings = false;
    // A dictation that fails while the main window is hidden (as it is most of the time) is told by a desktop
    // notification too, where true; where false only the pages hear of it.
    bool notify_dictation_failures = false;
    // Log lines name this desktop's own keys where true; where false the Windows program's lines stand as
    // written, quirks included (the hotkey's start-up line names "Cmd+Shift+Space").
    bool desktop_log_texts = false;
    // The system's screen-copy program that a screenshot of the whole primary display runs, where the desktop
    // has one; none: that screenshot is a still of `capture`, as the region and window screenshots are
    // everywhere.
    std::shared_ptr<ScreenCopy> screen_copy{};
};

// The names of the services left unset, in the order of the fields (`clock` counts too; `screen_copy`, which a
// desktop may not have, does not): a desktop that must have all of them refuses to start with these. The flags
// are not services.
std::vector<std::string> missing_services(const Services& services);

}  // namespace tw::platform
