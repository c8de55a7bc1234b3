// Loopback capture of the default output device: what the computer plays, read back in the device's shared
// mix format. The objects follow the system's audio device API one for one: a device enumerator gives the
// default render endpoint, the endpoint activates an audio client, the client (initialised in loopback shared
// mode) gives a capture client, and the capture client hands out packets while the client runs.
//
// Failures are texts in the system's form: its message for the result code followed by the code as
// " (0x%08X)", or the code alone when the system has no message for it (`hresult_text`).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

// "Element not found. (0x80070490)"; "0x88890004" when the message is empty.
std::string hresult_text(uint32_t code, std::string_view message);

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
inline constexpr uint32_t kHresultServiceNotRunning = 0x88890010;  // the audio service is not running
inline constexpr uint32_t kHresultInvalidSize = 0x88890011;

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

// The sub-formats of an extensible format.
inline constexpr Guid kSubtypePcm{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Guid kSubtypeIeeeFloat{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// A wave format description; the last three fields mean something only with the extensible tag.
struct WaveFormat {
    uint16_t format_tag = kWaveFormatIeeeFloat;
    uint16_t channels = 2;
    uint32_t samples_per_sec = 48000;
    uint32_t avg_bytes_per_sec = 384000;
    uint16_t block_align = 8;
    uint16_t bits_per_sample = 32;
    uint16_t valid_bits_per_sample = 32;
    uint32_t channel_mask = 0;
    Guid sub_format{};
};

// The same format: the fields of the plain description, and with the extensible tag also the valid bits, the
// channel mask and the sub-format.
bool same_wave_format(const WaveFormat& a, const WaveFormat& b);

enum class ShareMode { Shared, Exclusive };

inline constexpr uint32_t kStreamFlagLoopback = 0x20000;  // AUDCLNT_STREAMFLAGS_LOOPBACK

// Packet flags.
inline constexpr uint32_t kBufferFlagDataDiscontinuity = 0x1;
inline constexpr uint32_t kBufferFlagSilent = 0x2;  // treat the packet as silence whatever its bytes hold
inline constexpr uint32_t kBufferFlagTimestampError = 0x4;

// One packet: `frames` frames in the mix format. The bytes stay valid until `release_buffer`.
struct CapturePacket {
    std::span<const std::byte> data;
    uint32_t frames = 0;
    uint32_t flags = 0;
    // When the device took the packet's first frame, on the steady clock (the performance-counter position
    // of the system's API), where the layer can tell it.
    std::optional<std::chrono::steady_clock::time_point> captured_at;
};

class AudioCaptureClient {
public:
    virtual ~AudioCaptureClient() = default;
    // Frames in the next packet; 0 when none is waiting.
    virtual Result<uint32_t> next_packet_size() = 0;
    // The next packet; it must be released before the next one is taken.
    virtual Result<CapturePacket> get_buffer() = 0;
    // Releases `frames` frames of the packet that `get_buffer` gave.
    virtual Result<void> release_buffer(uint32_t frames) = 0;
};

class AudioClient {
public:
    virtual ~AudioClient() = default;
    // The shared-mode mix format.
    virtual Result<WaveFormat> mix_format() = 0;
    // `buffer_duration` and `periodicity` in 100-ns units.
    virtual Result<void> initialize(ShareMode mode, uint32_t stream_flags, int64_t buffer_duration,
                                    int64_t periodicity, const WaveFormat& format) = 0;
    // The capture client of an initialised stream.
    virtual Result<std::unique_ptr<AudioCaptureClient>> capture_client() = 0;
    virtual Result<void> start() = 0;
    virtual Result<void> stop() = 0;
};

class RenderEndpoint {
public:
    virtual ~RenderEndpoint() = default;
    virtual Result<std::unique_ptr<AudioClient>> activate_audio_client() = 0;
};

class AudioDeviceEnumerator {
public:
    virtual ~AudioDeviceEnumerator() = default;
    // The default output device for the console role.
    virtual Result<std::unique_ptr<RenderEndpoint>> default_render_endpoint() = 0;
};

// The entry point: creates device enumerators.
class LoopbackAudio {
public:
    virtual ~LoopbackAudio() = default;
    virtual Result<std::unique_ptr<AudioDeviceEnumerator>> create_device_enumerator() = 0;
};

}  // namespace tw::platform
