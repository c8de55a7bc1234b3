// Audio input devices: the default device, its default configuration, and input streams that deliver
// interleaved buffers on the device's own thread.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
    uint16_t channels = 1;
    uint32_t sample_rate = 48000;
    SampleFormat format = SampleFormat::F32;
};

// The device layer's descriptions of its failures, as users see them inside error texts.
inline constexpr const char* kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr const char* kStreamTypeUnsupported = "The requested stream type is not supported by the device.";
inline constexpr const char* kStreamConfigUnsupported = "The requested stream configuration is not supported by the device.";
inline constexpr const char* kInvalidArgument = "The requested device does not support this capability (invalid argument)";
inline constexpr const char* kStreamIdOverflow = "Adding a new stream ID would cause an overflow";
inline constexpr const char* kStreamDeviceGone = "the device associated with the stream is no longer available";
inline constexpr const char* kBackendSpecific = "A backend-specific error has occurred: ";
// A device the system has suspended (a user's choice, or the system's): it records nothing while it is.
inline constexpr const char* kDeviceSuspended =
    "The requested device is suspended and records nothing; resume it in the sound settings.";

// When the first frame of a stream was taken by its device, on the steady clock, estimated from the first
// buffers: each buffer's capture instant (from the stream's reported latency) less the frames delivered
// before it; the median of the first `kSamples` estimates, so that one late or early reading does not count.
class FirstFrameEstimate {
public:
    using time_point = std::chrono::steady_clock::time_point;
    static constexpr size_t kSamples = 15;

    // One buffer: when its first frame was taken, and how many frames the stream delivered before it.
    void add(time_point captured, uint64_t frames_before, uint32_t rate) {
        if (count_ == kSamples || rate == 0) return;
        const auto before = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames_before) / rate));
        samples_[count_++] = captured - before;
    }
    std::optional<time_point> get() const {
        if (count_ == 0) return std::nullopt;
        auto sorted = samples_;
        std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count_));
        return sorted[count_ / 2];
    }

private:
    std::array<time_point, kSamples> samples_{};
    size_t count_ = 0;
};

// A stream plays once started; destroying it stops the device.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual Result<void> play() = 0;
    // When the device took the first frame that the data callback was handed, on the steady clock, where the
    // layer can tell from the stream's reported latency (`FirstFrameEstimate`); nothing before the first
    // buffers or where it cannot.
    virtual std::optional<std::chrono::steady_clock::time_point> first_frame_captured() { return std::nullopt; }
};

using ErrorCallback = std::function<void(const std::string& description)>;
template <class T>
using DataCallback = std::function<void(std::span<const T> interleaved)>;

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual std::string name() = 0;
    virtual Result<StreamConfig> default_input_config() = 0;
    virtual Result<std::unique_ptr<InputStream>> build_input_stream_f32(const StreamConfig&, DataCallback<float>,
                                                                        ErrorCallback) = 0;
    virtual Result<std::unique_ptr<InputStream>> build_input_stream_i16(const StreamConfig&, DataCallback<int16_t>,
                                                                        ErrorCallback) = 0;
    virtual Result<std::unique_ptr<InputStream>> build_input_stream_u16(const StreamConfig&, DataCallback<uint16_t>,
                                                                        ErrorCallback) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The layer's short name, used in log lines.
    virtual std::string name() = 0;
    // The default input device; nullptr when there is none.
    virtual std::shared_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace tw::platform
