// Failed dictations told by a desktop notification while the main window is hidden, as it is most of the time
// on a desktop where dictation runs from the hotkey: the commands that start and end a dictation are watched
// through their answers, and the microphone's loss and an error that ends a cloud session are told when they
// happen. Only where the desktop asks for it (`Services::notify_dictation_failures`); the pages hear of every
// failure as before.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/app.hpp"

namespace tw::app {

inline constexpr const char* kDictationFailedTitle = "Dictation failed";

// What an answer of a dictation command says went wrong, in the words the main window's banner uses; nothing
// for a success, and for any other command. `json` is the answer as the page receives it (a rejection's text
// as a JSON string):
// - `dictate_start` refused: "Failed to start: " and its text;
// - `dictate_stream_start` refused: "Failed to start cloud dictation: " and its text;
// - `dictate_stop_and_paste` refused: "Transcription failed: " and its text; answered with a text that is not
//   blank and a paste that did not happen: the paste's `error`, or "Paste failed" without one.
std::optional<std::string> dictation_failure(std::string_view cmd, bool ok, std::string_view json);

// Shows "Dictation failed" with the text as its body when the desktop tells failures and the main window is
// hidden (or gone). The notification is shown from the runtime's blocking pool: the loop never waits on the
// notification server.
void notice_dictation_failure(const host::AppHandle& app, std::string text);

// The router's adapter of a dictation command: runs it with its one answer watched (`dictation_failure`),
// where the desktop tells failures; elsewhere it only runs it.
template <void (*Run)(host::Invocation&)>
void noticed(host::Invocation& inv) {
    host::AppHandle app = inv.handle();
    if (app.platform().notify_dictation_failures) {
        host::Responder page = inv.responder;
        inv.responder = host::Responder([app, page, cmd = inv.cmd](bool ok, std::string json) mutable {
            if (auto failure = dictation_failure(cmd, ok, json))
                notice_dictation_failure(app, std::move(*failure));
            ok ? page.resolve(std::move(json)) : page.reject(std::move(json));
        });
    }
    Run(inv);
}

}  // namespace tw::app
