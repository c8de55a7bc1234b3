// Loopback capture of the default output device: what the computer plays, read back in the device's shared
// mix format. The objects follow the system's audio device API one for one: a device enumerator gives the
// default render endpoint, the endpoint activates an audio client, the client (initialised in loopback shared
// mode) gives a capture client, and the capture client hands out packets while the client runs.
//
// Failures are typed (`LoopbackError`): a cause of this system's own, for the caller to act on, and a message that
// the backend words for the desktop it runs on (the simulated desktop in the system's own result texts, the
// sound server's backend naming the server and the device). `LoopbackAudio::describe` words a failed set-up
// step.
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
#include <utility>
#include <variant>

namespace tw::platform {

// Why a loopback call failed.
enum class LoopbackFailure {
    NoSoundServer,  // no sound service runs or answers
    NoDevice,       // there is no default output device
    DeviceGone,     // the device went away, or was reconfigured, while it was in use
    DeviceBusy,     // another program holds the device
    FormatRefused,  // the device does not take the format asked for
    BadRequest,     // a mode, flag or size the capture does not take
    OutOfOrder,     // a call before the one it needs, or a second one
    Other,
};

struct LoopbackError {
    LoopbackFailure cause = LoopbackFailure::Other;
    std::string message;
};

// A loopback call's value or its typed failure; `error()` is the failure's message.
template <class T>
class [[nodiscard]] LoopbackResult {
public:
    LoopbackResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    LoopbackResult(LoopbackError e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }

    const LoopbackError& failure() const { return std::get<1>(v_); }
    LoopbackFailure cause() const { return failure().cause; }
    const std::string& error() const { return failure().message; }

private:
    std::variant<T, LoopbackError> v_;
};

template <>
class [[nodiscard]] LoopbackResult<void> {
public:
    LoopbackResult() = default;
    LoopbackResult(LoopbackError e) : error_(std::move(e)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const LoopbackError& failure() const { return *error_; }
    LoopbackFailure cause() const { return failure().cause; }
    const std::string& error() const { return failure().message; }

private:
    std::optional<LoopbackError> error_;
};

// The steps of a capture's set-up, in the order the capture takes them.
enum class LoopbackSetUp { Enumerator, DefaultDevice, Activate, MixFormat, Initialize, CaptureReader, Start };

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
    virtual LoopbackResult<uint32_t> next_packet_size() = 0;
    // The next packet; it must be released before the next one is taken.
    virtual LoopbackResult<CapturePacket> get_buffer() = 0;
    // Releases `frames` frames of the packet that `get_buffer` gave.
    virtual LoopbackResult<void> release_buffer(uint32_t frames) = 0;
};

class AudioClient {
public:
    virtual ~AudioClient() = default;
    // The shared-mode mix format.
    virtual LoopbackResult<WaveFormat> mix_format() = 0;
    // `buffer_duration` and `periodicity` in 100-ns units.
    virtual LoopbackResult<void> initialize(ShareMode mode, uint32_t stream_flags, int64_t buffer_duration,
                                    int64_t periodicity, const WaveFormat& format) = 0;
    // The capture client of an initialised stream.
    virtual LoopbackResult<std::unique_ptr<AudioCaptureClient>> capture_client() = 0;
    virtual LoopbackResult<void> start() = 0;
    virtual LoopbackResult<void> stop() = 0;
};

class RenderEndpoint {
public:
    virtual ~RenderEndpoint() = default;
    virtual LoopbackResult<std::unique_ptr<AudioClient>> activate_audio_client() = 0;
};

class AudioDeviceEnumerator {
public:
    virtual ~AudioDeviceEnumerator() = default;
    // The default output device for the console role.
    virtual LoopbackResult<std::unique_ptr<RenderEndpoint>> default_render_endpoint() = 0;
};

// The entry point: creates device enumerators.
class LoopbackAudio {
public:
    virtual ~LoopbackAudio() = default;
    virtual LoopbackResult<std::unique_ptr<AudioDeviceEnumerator>> create_device_enumerator() = 0;
    // What a user reads when the step failed with `error`, in this system's words.
    virtual std::string describe(LoopbackSetUp step, const LoopbackError& error) const = 0;
};

}  // namespace tw::platform
