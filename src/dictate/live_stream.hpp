// Live dictation over the service's WebSocket: one session on its own thread "dictate-stream" that opens the
// connection, authenticates, streams the microphone as 16 kHz frames and turns the service's messages into
// the live events; and the process-wide slot that starts and stops it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "host/app.hpp"
#include "net/url.hpp"

namespace tw::dictate {

inline constexpr auto kLiveOpeningLimit = std::chrono::seconds(2);
// Every send, and everything after a stop request, is bounded by this so a stalled service cannot hold
// dictate_stream_stop.
inline constexpr auto kLiveSendLimit = std::chrono::seconds(2);
inline constexpr auto kLiveStopLimit = std::chrono::seconds(2);
// How long the end of a session waits for the service to answer or end the closing of the connection.
inline constexpr auto kLiveCloseLimit = std::chrono::milliseconds(500);

// The one-shot stop request of a session. Firing it, or dropping the sending end unfired, asks the session
// to end.
struct StopState;
class StopSender {
  public:
    explicit StopSender(std::shared_ptr<StopState> state) : state_(std::move(state)) {}
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&&) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    ~StopSender();
    void fire();

  private:
    std::shared_ptr<StopState> state_;
};
std::shared_ptr<StopState> make_stop_state();

// "wss://" + the API host + "/ws/dictate", from the configured API origin.
std::string default_live_url();
// TALLOWICK_API_WS when set and valid UTF-8 (unchanged, even when empty), else the default.
std::string choose_live_url();
// A wss URL (net/url.hpp); refused with "unsupported URL (expected wss://): ..." or "invalid URL: ...".
Result<tw::net::Endpoint> parse_wss_url(std::string_view url);

// Told, on the session's thread, the text of the error that ended a session (`live_error_text`), once the
// "dictate-live://error" event is sent.
using LiveFailed = std::function<void(const std::string& text)>;

// Runs one whole session on the calling thread; returns when it has ended. Reports through the events, and an
// error also to `failed`.
void run_stream_session(const host::AppHandle& app, std::string url, std::string token,
                        std::shared_ptr<StopState> stop, LiveFailed failed = {});

// The commands: start registers a session and returns at once; stop signals it, waits for its thread and
// empties the slot.
Result<void> dictate_stream_start(const host::AppHandle& app, std::string token, LiveFailed failed = {});
Result<void> dictate_stream_stop();

}  // namespace tw::dictate
