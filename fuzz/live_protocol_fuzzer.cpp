// Any text frame of the live-dictation service: decoded into a message or refused with a reason, and what a
// message asks of the session encoded for the interface.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dictate/live_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tw::dictate;
    auto message = decode_server_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message) {
        if (message.error().empty()) __builtin_trap();
        return 0;
    }
    LiveReaction reaction = live_reaction(*message);
    if (auto* error = std::get_if<LiveErrorPayload>(&reaction)) (void)encode_live_error(*error);
    return 0;
}
