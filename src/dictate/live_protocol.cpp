#include "dictate/live_protocol.hpp"

#include <algorithm>
#include <cmath>

#include "base/json_read.hpp"

namespace tw::dictate {

std::string f32_to_pcm16_le(std::span<const float> samples) {
    std::string out;
    if (samples.empty()) return out;
    out.resize(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        float x = samples[i];
        int16_t v = 0;
        if (!std::isnan(x)) v = static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);  // toward zero
        auto u = static_cast<uint16_t>(v);
        out[2 * i] = static_cast<char>(u & 0xff);
        out[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return out;
}

std::string live_auth_frame(std::string_view token) {
    std::string out = R"({"token":)";
    json::write_string(out, token);
    out += R"(,"type":"auth"})";
    return out;
}

std::vector<std::string> LiveFrameBuffer::push(std::span<const float> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::vector<std::string> frames;
    size_t whole = pending_.size() / kLiveFrameSamples;
    frames.reserve(whole);
    for (size_t f = 0; f < whole; ++f)
        frames.push_back(
            f32_to_pcm16_le(std::span(pending_).subspan(f * kLiveFrameSamples, kLiveFrameSamples)));
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(whole * kLiveFrameSamples));
    return frames;
}

namespace {

using json::Json;

// The top-level object's members as they stood, duplicates included (the parsed value keeps only the last).
struct Members {
    const Json& object;
    std::vector<std::string> keys;

    size_t count(std::string_view key) const {
        return static_cast<size_t>(std::count(keys.begin(), keys.end(), key));
    }

    // The member that must stand once with a value of the JSON type that `is` accepts; `wanted` names it.
    Result<const Json*> get(const std::string& key, bool (Json::*is)() const noexcept, const char* wanted,
                            bool required) const {
        size_t n = count(key);
        if (n == 0) {
            if (required) return err("missing member \"" + key + "\"");
            return static_cast<const Json*>(nullptr);
        }
        if (n > 1) return err("duplicate member \"" + key + "\"");
        const Json& v = object.at(key);
        if (!(v.*is)())
            return err("member \"" + key + "\" is " + std::string(v.type_name()) + ", expected " + wanted);
        return &v;
    }
};

Result<ServerMessage> with_text(const Members& m, bool is_final) {
    auto text = m.get("text", &Json::is_string, "a string", true);
    if (!text) return std::move(text).take_error();
    std::string t = (*text)->get<std::string>();
    if (is_final) return ServerMessage{LiveFinal{std::move(t)}};
    return ServerMessage{LivePartial{std::move(t)}};
}

}  // namespace

Result<ServerMessage> decode_server_message(std::string_view text) {
    if (text.size() > kMaxServerMessageBytes)
        return err("message of " + std::to_string(text.size()) + " bytes is over the limit of " +
                   std::to_string(kMaxServerMessageBytes) + " bytes");
    // The JSON parser skips a leading byte-order mark; the service's text is JSON alone, so one is refused.
    if (text.starts_with("\xEF\xBB\xBF")) return err("a byte-order mark before the JSON text");
    std::vector<std::string> keys;
    auto collect = [&keys](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::key) keys.push_back(parsed.get<std::string>());
        return true;
    };
    auto parsed = json::parse_capped(text, collect);
    if (parsed.too_deep) return err(parsed.error);
    if (!parsed) return err("not one JSON value");
    Json& doc = parsed.value;
    if (!doc.is_object()) return err("expected a JSON object, found " + std::string(doc.type_name()));
    Members m{doc, std::move(keys)};

    auto type = m.get("type", &Json::is_string, "a string", true);
    if (!type) return std::move(type).take_error();
    const std::string& name = (*type)->get_ref<const std::string&>();
    if (name == "ready") return ServerMessage{LiveReady{}};
    if (name == "partial") return with_text(m, false);
    if (name == "final") return with_text(m, true);
    if (name == "daily_limit_reached") return ServerMessage{LiveDailyLimitReached{}};
    if (name == "session_limit") return ServerMessage{LiveSessionLimit{}};
    if (name == "error") {
        auto message = m.get("message", &Json::is_string, "a string", true);
        if (!message) return std::move(message).take_error();
        auto recoverable = m.get("recoverable", &Json::is_boolean, "a boolean", false);
        if (!recoverable) return std::move(recoverable).take_error();
        return ServerMessage{
            LiveServerError{(*message)->get<std::string>(), *recoverable && (*recoverable)->get<bool>()}};
    }
    return err("unknown message type");
}

std::string encode_live_error(const LiveErrorPayload& payload) {
    using R = LiveErrorPayload::Reason;
    std::string out = R"({"reason":)";
    switch (payload.reason) {
        case R::DailyLimitReached:
            return out + R"("daily_limit_reached"})";
        case R::SessionLimit:
            return out + R"("session_limit"})";
        case R::Network:
            out += R"("network")";
            break;
        case R::Unknown:
            out += R"("unknown")";
            break;
    }
    out += R"(,"message":)";
    json::write_string(out, payload.message);
    out += '}';
    return out;
}

LiveReaction live_reaction(const ServerMessage& message) {
    struct Visit {
        LiveReaction operator()(const LiveReady&) const { return std::monostate{}; }
        LiveReaction operator()(const LivePartial& m) const { return LiveResultPayload{m.text, false}; }
        LiveReaction operator()(const LiveFinal& m) const { return LiveResultPayload{m.text, true}; }
        LiveReaction operator()(const LiveDailyLimitReached&) const {
            return LiveErrorPayload::daily_limit_reached();
        }
        LiveReaction operator()(const LiveSessionLimit&) const { return LiveErrorPayload::session_limit(); }
        LiveReaction operator()(const LiveServerError& m) const {
            return LiveErrorPayload::unknown(m.message);
        }
    };
    return std::visit(Visit{}, message);
}

void emit_live_result(const host::AppHandle& app, std::string text, bool is_final) {
    (void)app.emit(kLiveResultEvent, json::encode(LiveResultPayload{std::move(text), is_final}));
}

std::string live_error_text(const LiveErrorPayload& payload) {
    using R = LiveErrorPayload::Reason;
    switch (payload.reason) {
        case R::DailyLimitReached:
            return "Daily dictation limit reached \xe2\x80\x94 try again tomorrow.";
        case R::SessionLimit:
            return "Session ended at the 10-minute limit.";
        case R::Network:
            return payload.message.empty() ? "Couldn't reach the dictation service." : payload.message;
        case R::Unknown:
            break;
    }
    return payload.message.empty() ? "unknown" : payload.message;
}

void emit_live_error(const host::AppHandle& app, const LiveErrorPayload& payload) {
    (void)app.emit(kLiveErrorEvent, encode_live_error(payload));
}

}  // namespace tw::dictate
