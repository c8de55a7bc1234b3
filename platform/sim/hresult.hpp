// The simulated Windows desktop's result codes and their texts, in the system's form: its message for the code
// followed by the code as " (0x%08X)", or the code alone when the system has no message for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/loopback.hpp"

namespace tw::platform::sim {

// "Element not found. (0x80070490)"; "0x88890004" when the message is empty.
inline std::string hresult_text(uint32_t code, std::string_view message) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    if (message.empty()) return hex;
    return std::string(message) + " (" + hex + ")";
}

inline constexpr uint32_t kHresultNotFound = 0x80070490;  // E_NOTFOUND: no such device
inline constexpr const char* kHresultNotFoundMessage = "Element not found.";
inline constexpr uint32_t kHresultFail = 0x80004005;  // E_FAIL
inline constexpr const char* kHresultFailMessage = "Unspecified error";
inline constexpr uint32_t kHresultInvalidArg = 0x80070057;  // E_INVALIDARG
inline constexpr const char* kHresultInvalidArgMessage = "The parameter is incorrect.";

// The audio client's own result codes; the system has no message for these.
inline constexpr uint32_t kHresultNotInitialized = 0x88890001;
inline constexpr uint32_t kHresultAlreadyInitialized = 0x88890002;
inline constexpr uint32_t kHresultDeviceInvalidated = 0x88890004;  // the device went away or was reconfigured
inline constexpr uint32_t kHresultNotStopped = 0x88890005;
inline constexpr uint32_t kHresultOutOfOrder = 0x88890007;
inline constexpr uint32_t kHresultUnsupportedFormat = 0x88890008;
inline constexpr uint32_t kHresultDeviceInUse = 0x8889000A;
inline constexpr uint32_t kHresultServiceNotRunning = 0x88890010;  // the audio service is not running
inline constexpr uint32_t kHresultInvalidSize = 0x88890011;

// What a result code of the audio device API means to the loopback's callers.
inline LoopbackFailure loopback_failure_of(uint32_t code) {
    switch (code) {
        case kHresultServiceNotRunning: return LoopbackFailure::NoSoundServer;
        case kHresultNotFound: return LoopbackFailure::NoDevice;
        case kHresultDeviceInvalidated: return LoopbackFailure::DeviceGone;
        case kHresultDeviceInUse: return LoopbackFailure::DeviceBusy;
        case kHresultUnsupportedFormat: return LoopbackFailure::FormatRefused;
        case kHresultInvalidArg:
        case kHresultInvalidSize: return LoopbackFailure::BadRequest;
        case kHresultNotInitialized:
        case kHresultAlreadyInitialized:
        case kHresultNotStopped:
        case kHresultOutOfOrder: return LoopbackFailure::OutOfOrder;
        default: return LoopbackFailure::Other;
    }
}

// A loopback failure with the code's text.
inline LoopbackError loopback_error(uint32_t code, std::string_view message = {}) {
    return LoopbackError{loopback_failure_of(code), hresult_text(code, message)};
}

}  // namespace tw::platform::sim
