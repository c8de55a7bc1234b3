// What crosses the live-dictation connection and what the interface hears of it: the client's frames (auth,
// 16 kHz PCM audio, close request), the service's messages, and the result and error events with their
// payloads. Everything here is pure but the two emitters, which only hand an event to the framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/json_write.hpp"
#include "base/result.hpp"
#include "host/app.hpp"

namespace tw::dictate {

inline constexpr uint32_t kLiveSampleRate = 16000;
inline constexpr size_t kLiveFrameSamples = 320;  // 20 ms at 16 kHz
inline constexpr size_t kLiveFrameBytes = kLiveFrameSamples * 2;
// The largest text message of the service that is decoded; the connection's own message limit should match.
inline constexpr size_t kMaxServerMessageBytes = size_t{1} << 20;

inline constexpr std::string_view kLiveCloseRequest = R"({"type":"close"})";
inline constexpr const char* kLiveResultEvent = "dictate-live://result";
inline constexpr const char* kLiveErrorEvent = "dictate-live://error";

// Signed 16-bit little-endian PCM: each sample clamped to [-1, 1], scaled by 32767 and truncated toward zero;
// NaN gives 0. Two bytes per sample.
std::string f32_to_pcm16_le(std::span<const float> samples);

// The first frame after the opening: {"token":"...","type":"auth"}, the token unchanged and escaped.
std::string live_auth_frame(std::string_view token);

// Cuts 16 kHz samples into audio frames of exactly 320 samples; what is left over waits for the next push.
class LiveFrameBuffer {
  public:
    LiveFrameBuffer() { pending_.reserve(2 * kLiveFrameSamples); }
    // Appends the samples and takes out every whole frame, as 640-byte payloads in time order.
    std::vector<std::string> push(std::span<const float> samples);
    // Samples waiting for a whole frame; always fewer than 320.
    size_t pending() const { return pending_.size(); }

  private:
    std::vector<float> pending_;
};

// The service's messages, tagged by their "type" member.
struct LiveReady {
    bool operator==(const LiveReady&) const = default;
};
struct LivePartial {
    std::string text;
    bool operator==(const LivePartial&) const = default;
};
struct LiveFinal {
    std::string text;
    bool operator==(const LiveFinal&) const = default;
};
struct LiveDailyLimitReached {
    bool operator==(const LiveDailyLimitReached&) const = default;
};
struct LiveSessionLimit {
    bool operator==(const LiveSessionLimit&) const = default;
};
struct LiveServerError {
    std::string message;
    bool recoverable = false;
    bool operator==(const LiveServerError&) const = default;
};
using ServerMessage =
    std::variant<LiveReady, LivePartial, LiveFinal, LiveDailyLimitReached, LiveSessionLimit, LiveServerError>;

// Decodes the text of one text frame: exactly one JSON object (white space around it allowed) whose string
// member "type" names the kind, with the kind's members of the right JSON type; other members are ignored.
// "type" or a member of the kind that stands twice, a leading byte-order mark, and texts over
// kMaxServerMessageBytes, fail.
Result<ServerMessage> decode_server_message(std::string_view text);

// The payload of "dictate-live://result".
struct LiveResultPayload {
    std::string text;
    bool is_final = false;

    static constexpr auto json_fields() {
        using P = LiveResultPayload;
        return std::tuple{json::field("text", &P::text), json::field("isFinal", &P::is_final)};
    }
    bool operator==(const LiveResultPayload&) const = default;
};

// The payload of "dictate-live://error": "reason" first, then "message" for the two reasons that carry one.
struct LiveErrorPayload {
    enum class Reason { DailyLimitReached, SessionLimit, Network, Unknown };
    Reason reason = Reason::Unknown;
    std::string message;  // written for Network and Unknown only

    static LiveErrorPayload daily_limit_reached() { return {Reason::DailyLimitReached, {}}; }
    static LiveErrorPayload session_limit() { return {Reason::SessionLimit, {}}; }
    static LiveErrorPayload network(std::string message) { return {Reason::Network, std::move(message)}; }
    static LiveErrorPayload unknown(std::string message) { return {Reason::Unknown, std::move(message)}; }
    bool operator==(const LiveErrorPayload&) const = default;
};

std::string encode_live_error(const LiveErrorPayload& payload);
// The error as the main window's banner words it (the interface's dictation/text.ts, streamErrorText).
std::string live_error_text(const LiveErrorPayload& payload);

// What a message of the service asks of the session: nothing ("ready"), a result event, or an error event
// after which the session ends.
using LiveReaction = std::variant<std::monostate, LiveResultPayload, LiveErrorPayload>;
LiveReaction live_reaction(const ServerMessage& message);

// Emit to every window and native listener; a failed emission is dropped.
void emit_live_result(const host::AppHandle& app, std::string text, bool is_final);
void emit_live_error(const host::AppHandle& app, const LiveErrorPayload& payload);

}  // namespace tw::dictate
