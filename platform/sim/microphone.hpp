// The simulated default microphone: a device with a default configuration whose input streams deliver a WAV
// file, a tone or silence as interleaved buffers on a capture thread of their own, at wall-clock pace or when
// a test feeds them. Each step (configuration, build, start) can be told to fail, and the device can report
// an error or be unplugged while its streams run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.hpp"

namespace tw::platform::sim {

// "F32" and the other names `sample_format_name` writes; nothing for any other text.
std::optional<SampleFormat> parse_sample_format(std::string_view name);

// Decoded audio: interleaved frames as floats in [-1, 1].
struct AudioClip {
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    std::vector<float> samples;
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// A WAV file of 16-bit PCM or 32-bit float samples, at any rate and channel count. A 16-bit sample v becomes
// v / 32768. A trailing incomplete frame is dropped.
Result<AudioClip> parse_wav(std::string_view bytes);
Result<AudioClip> read_wav(const std::filesystem::path& file);

struct MicSource {
    enum class Kind { Silence, Tone, Clip } kind = Kind::Silence;
    // Tone: amplitude * sin(2 pi hz n / rate) on every channel for frame n of the stream.
    double tone_hz = 440.0;
    double amplitude = 0.5;
    // Clip: its rate and channel count must be the device's.
    std::shared_ptr<const AudioClip> clip;
    // Clip: start again after the last frame; otherwise silence follows it.
    bool loop = false;

    static MicSource silence() { return {}; }
    static MicSource tone(double hz, double amplitude) { return {Kind::Tone, hz, amplitude, nullptr, false}; }
    static MicSource of_clip(std::shared_ptr<const AudioClip> clip, bool loop) {
        return {Kind::Clip, 0, 0, std::move(clip), loop};
    }
};

// Realtime: a playing stream delivers a buffer every buffer period by the wall clock.
// Manual: a playing stream delivers only what `SimMicrophone::feed` asks for.
enum class Pacing { Realtime, Manual };

// How a realtime stream hands its buffers over, as a real device's driver does: the samples keep their place on
// the device's timeline, but the buffers reach the callback late (each by a pseudo-random amount up to
// `jitter_ms`, and every `late_every`-th buffer by `late_ms` on top, with the buffers behind it waiting for it),
// and the device's sample clock may run `clock_ppm` parts per million faster (or, below 0, slower) than the
// steady clock. The defaults hand every buffer over on time.
struct Delivery {
    uint32_t jitter_ms = 0;
    uint32_t late_every = 0;
    uint32_t late_ms = 0;
    double clock_ppm = 0.0;
    uint32_t seed = 1;
    bool operator==(const Delivery&) const = default;
};

struct MicrophoneSettings {
    std::string name = "Simulated Microphone";
    StreamConfig config{1, 48000, SampleFormat::F32};
    // The sample formats the device builds streams of; empty: the default format only.
    std::vector<SampleFormat> stream_formats;
    MicSource source;
    Pacing pacing = Pacing::Realtime;
    // Frames per realtime buffer; 0: 10 ms at the device's rate.
    uint32_t buffer_frames = 0;
    Delivery delivery;
};

struct DeviceState;

// The device. Streams of one device share nothing: each reads the source from its own start, in the stream's
// sample format: floats as they are, 16-bit signed as round(x * 32768) clamped to [-32768, 32767], 16-bit
// unsigned as that plus 32768.
class SimMicrophone : public InputDevice {
public:
    explicit SimMicrophone(MicrophoneSettings settings = {});
    ~SimMicrophone() override;

    std::string name() override;
    Result<StreamConfig> default_input_config() override;
    Result<std::unique_ptr<InputStream>> build_input_stream_f32(const StreamConfig& config,
                                                                DataCallback<float> data,
                                                                ErrorCallback error) override;
    Result<std::unique_ptr<InputStream>> build_input_stream_i16(const StreamConfig& config,
                                                                DataCallback<int16_t> data,
                                                                ErrorCallback error) override;
    Result<std::unique_ptr<InputStream>> build_input_stream_u16(const StreamConfig& config,
                                                                DataCallback<uint16_t> data,
                                                                ErrorCallback error) override;

    // Settings take effect for streams built afterwards. A clip source whose rate or channel count differs
    // from the device's configuration is refused.
    Result<void> configure(MicrophoneSettings settings);
    MicrophoneSettings settings();

    // Failures the next calls give (nullopt: succeed again), e.g. kStreamTypeUnsupported for the
    // configuration, kStreamConfigUnsupported for a build, kStreamDeviceGone for a start.
    void fail_config(std::optional<std::string> text);
    void fail_build(std::optional<std::string> text);
    void fail_play(std::optional<std::string> text);

    // Every playing stream delivers `frames` frames as one buffer on its capture thread; returns once they
    // ran, with the number of streams that delivered. Not to be called from a stream's own callback.
    size_t feed(size_t frames);
    // Every open stream calls its error callback with the description on its capture thread; returns once
    // they ran, with the number of streams.
    size_t raise_error(const std::string& description);
    // The device is gone: open streams report kDeviceGone to their error callback and deliver nothing more;
    // the configuration and builds fail with kDeviceGone, starts with kStreamDeviceGone, and the host has no
    // default input device. Returns once the error callbacks ran.
    void unplug();
    // The device is back for new streams; streams of before stay dead.
    void plug();
    bool plugged();

    // Streams built and not yet destroyed; of these, the ones playing.
    size_t open_streams();
    size_t playing_streams();
    // When the last stream began to play, on the steady clock: a realtime stream's frame n is taken at that
    // instant plus (n + 1) / rate (scaled by the delivery's clock_ppm). None before any stream played.
    std::optional<std::chrono::steady_clock::time_point> last_play_started();

private:
    template <class T>
    Result<std::unique_ptr<InputStream>> build(const StreamConfig& config, SampleFormat format,
                                               DataCallback<T> data, ErrorCallback error);

    std::shared_ptr<DeviceState> state_;
};

class SimAudioHost : public AudioHost {
public:
    explicit SimAudioHost(std::shared_ptr<SimMicrophone> microphone = std::make_shared<SimMicrophone>())
        : microphone_(std::move(microphone)) {}
    // "sim"
    std::string name() override;
    // The microphone while it is plugged in.
    std::shared_ptr<InputDevice> default_input_device() override;
    // The microphone, plugged in or not.
    const std::shared_ptr<SimMicrophone>& microphone() const { return microphone_; }

private:
    std::shared_ptr<SimMicrophone> microphone_;
};

}  // namespace tw::platform::sim
