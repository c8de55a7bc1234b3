#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback_queue.hpp"
#include "pulse/connection.hpp"
#include "pulse/pulse_audio.hpp"

namespace tw::platform::pulse {

namespace {

// The output device as the user knows it: its description, else its name.
std::string device_words(const DeviceInfo& sink) {
    return "the output device \"" + (sink.description.empty() ? sink.name : sink.description) + "\"";
}

// What a step with the server that failed means to the capture, in words a user can act on. `sink` is the
// output device the step was about, when there was one.
LoopbackError failure_of(const Failure& f, const DeviceInfo* sink = nullptr) {
    const std::string device = sink ? device_words(*sink) : "the output device";
    const std::string why = f.text.empty() ? std::string() : " (" + f.text + ")";
    switch (f.kind) {
        case FailureKind::Unreachable:
            return {LoopbackFailure::NoSoundServer,
                    "no sound server answers" + why +
                        "; start PulseAudio, or PipeWire with its PulseAudio server, and try again"};
        case FailureKind::NoEntity:
        case FailureKind::Killed:
            return {LoopbackFailure::DeviceGone,
                    device + " is no longer available" + why + "; choose another one in the sound settings"};
        case FailureKind::Lost:
            return {LoopbackFailure::DeviceGone, "the connection to the sound server broke" + why};
        case FailureKind::Unsupported:
            return {LoopbackFailure::FormatRefused, "the sound server refused to record " + device + why};
        case FailureKind::Other:
            break;
    }
    return {LoopbackFailure::Other, "the sound server refused to record " + device + why};
}

LoopbackError no_default_sink() {
    return {LoopbackFailure::NoDevice,
            "the sound server has no default output device; choose one in the sound settings"};
}

LoopbackError out_of_order(std::string what) {
    return {LoopbackFailure::OutOfOrder, std::move(what)};
}

// The speaker bit of a channel position in an extensible format's channel mask; 0 for none.
uint32_t speaker_bit(pa_channel_position_t p) {
    switch (p) {
        case PA_CHANNEL_POSITION_FRONT_LEFT:
            return 0x1;
        case PA_CHANNEL_POSITION_FRONT_RIGHT:
            return 0x2;
        case PA_CHANNEL_POSITION_MONO:
        case PA_CHANNEL_POSITION_FRONT_CENTER:
            return 0x4;
        case PA_CHANNEL_POSITION_LFE:
            return 0x8;
        case PA_CHANNEL_POSITION_REAR_LEFT:
            return 0x10;
        case PA_CHANNEL_POSITION_REAR_RIGHT:
            return 0x20;
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
            return 0x40;
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
            return 0x80;
        case PA_CHANNEL_POSITION_REAR_CENTER:
            return 0x100;
        case PA_CHANNEL_POSITION_SIDE_LEFT:
            return 0x200;
        case PA_CHANNEL_POSITION_SIDE_RIGHT:
            return 0x400;
        case PA_CHANNEL_POSITION_TOP_CENTER:
            return 0x800;
        case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
            return 0x1000;
        case PA_CHANNEL_POSITION_TOP_FRONT_CENTER:
            return 0x2000;
        case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
            return 0x4000;
        case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
            return 0x8000;
        case PA_CHANNEL_POSITION_TOP_REAR_CENTER:
            return 0x10000;
        case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
            return 0x20000;
        default:
            return 0;
    }
}

WaveFormat mix_format_of(const DeviceInfo& sink) {
    WaveFormat f;
    f.format_tag = kWaveFormatExtensible;
    f.channels = sink.spec.channels;
    f.samples_per_sec = sink.spec.rate;
    f.bits_per_sample = 32;
    f.valid_bits_per_sample = 32;
    f.block_align = static_cast<uint16_t>(4 * f.channels);
    f.avg_bytes_per_sec = f.samples_per_sec * f.block_align;
    f.channel_mask = 0;
    for (uint8_t i = 0; i < sink.map.channels && i < PA_CHANNELS_MAX; ++i)
        f.channel_mask |= speaker_bit(sink.map.map[i]);
    f.sub_format = kSubtypeIeeeFloat;
    return f;
}

// What the record stream fills and the capture client reads. The server's thread pushes; the capture thread
// takes; the mutex serialises them.
struct Capture {
    std::mutex mutex;
    LoopbackQueue queue;
    size_t frame_bytes = 0;
    bool running = false;
    std::optional<LoopbackError> invalidated;  // why the stream ended under the capture

    void on_data(const void* data, size_t bytes, std::optional<std::chrono::steady_clock::time_point> captured) {
        const auto frames = static_cast<uint32_t>(bytes / frame_bytes);
        if (frames == 0) return;
        std::vector<std::byte> packet(size_t{frames} * frame_bytes);
        uint32_t flags = 0;
        if (data)
            std::memcpy(packet.data(), data, packet.size());
        else
            flags = kBufferFlagSilent;  // a gap in the stream: the bytes are zero
        std::lock_guard lk(mutex);
        if (running) queue.push(std::move(packet), frames, flags, captured);
    }
};

class PulseCaptureClient : public AudioCaptureClient {
  public:
    explicit PulseCaptureClient(std::shared_ptr<Capture> capture) : capture_(std::move(capture)) {}

    LoopbackResult<uint32_t> next_packet_size() override {
        std::lock_guard lk(capture_->mutex);
        if (capture_->invalidated) return *capture_->invalidated;
        return capture_->queue.next_packet_size();
    }

    LoopbackResult<CapturePacket> get_buffer() override {
        std::lock_guard lk(capture_->mutex);
        if (capture_->invalidated) return *capture_->invalidated;
        return capture_->queue.take();
    }

    LoopbackResult<void> release_buffer(uint32_t frames) override {
        std::lock_guard lk(capture_->mutex);
        if (capture_->invalidated) return *capture_->invalidated;
        return capture_->queue.release(frames);
    }

  private:
    std::shared_ptr<Capture> capture_;
};

class PulseAudioClient : public AudioClient {
  public:
    PulseAudioClient(std::string server, DeviceInfo sink)
        : server_(std::move(server)), sink_(std::move(sink)) {}

    LoopbackResult<WaveFormat> mix_format() override { return mix_format_of(sink_); }

    LoopbackResult<void> initialize(ShareMode mode, uint32_t stream_flags, int64_t buffer_duration, int64_t,
                                    const WaveFormat& format) override {
        if (stream_) return out_of_order("the system-audio stream was set up before");
        if (mode != ShareMode::Shared || !(stream_flags & kStreamFlagLoopback) || buffer_duration <= 0)
            return LoopbackError{LoopbackFailure::BadRequest,
                                 "the system audio is recorded only shared, as a loopback, into a buffer"};
        const WaveFormat mix = mix_format_of(sink_);
        if (!same_wave_format(format, mix))
            return LoopbackError{LoopbackFailure::FormatRefused,
                                 "the system audio is recorded only in the format of " + device_words(sink_)};
        if (sink_.monitor_source.empty())
            return LoopbackError{LoopbackFailure::DeviceGone,
                                 device_words(sink_) + " has no monitor to record what it plays from"};

        auto capture = std::make_shared<Capture>();
        capture->frame_bytes = mix.block_align;
        const auto capacity = static_cast<uint64_t>(buffer_duration) * mix.samples_per_sec / 10'000'000u;
        capture->queue = LoopbackQueue(static_cast<size_t>(std::max<uint64_t>(capacity, 1)));

        RecordStream::Spec spec;
        spec.source = sink_.monitor_source;
        spec.sample = pa_sample_spec{PA_SAMPLE_FLOAT32LE, sink_.spec.rate, sink_.spec.channels};
        spec.map = sink_.map;
        spec.name = "System audio";
        RecordStream::Handlers handlers;
        handlers.on_data = [capture](const void* data, size_t bytes,
                                     std::optional<std::chrono::steady_clock::time_point> captured) {
            capture->on_data(data, bytes, captured);
        };
        handlers.on_overflow = [capture] {
            std::lock_guard lk(capture->mutex);
            capture->queue.mark_discontinuity();
        };
        handlers.on_end = [capture, sink = sink_](const Failure& f) {
            // However the stream ended, the device is gone for this capture.
            LoopbackError gone = failure_of(f, &sink);
            gone.cause = LoopbackFailure::DeviceGone;
            std::lock_guard lk(capture->mutex);
            capture->invalidated = std::move(gone);
        };
        auto stream = RecordStream::open(server_, std::move(spec), std::move(handlers));
        if (auto* f = std::get_if<Failure>(&stream)) return failure_of(*f, &sink_);
        stream_ = std::move(std::get<0>(stream));
        capture_ = std::move(capture);
        return {};
    }

    LoopbackResult<std::unique_ptr<AudioCaptureClient>> capture_client() override {
        if (!stream_) return not_set_up();
        return std::unique_ptr<AudioCaptureClient>(std::make_unique<PulseCaptureClient>(capture_));
    }

    LoopbackResult<void> start() override {
        if (!stream_) return not_set_up();
        {
            std::lock_guard lk(capture_->mutex);
            if (capture_->invalidated) return *capture_->invalidated;
            if (capture_->running) return out_of_order("the system-audio stream runs already");
            capture_->running = true;
        }
        if (auto f = stream_->set_running(true)) {
            std::lock_guard lk(capture_->mutex);
            capture_->running = false;
            return failure_of(*f, &sink_);
        }
        return {};
    }

    LoopbackResult<void> stop() override {
        if (!stream_) return not_set_up();
        {
            std::lock_guard lk(capture_->mutex);
            if (!capture_->running) return {};
            capture_->running = false;
        }
        if (auto f = stream_->set_running(false)) return failure_of(*f, &sink_);
        return {};
    }

  private:
    static LoopbackError not_set_up() { return out_of_order("the system-audio stream is not set up yet"); }

    std::string server_;
    DeviceInfo sink_;
    std::shared_ptr<Capture> capture_;
    std::unique_ptr<RecordStream> stream_;  // goes before the capture it fills
};

class PulseRenderEndpoint : public RenderEndpoint {
  public:
    PulseRenderEndpoint(std::string server, DeviceInfo sink)
        : server_(std::move(server)), sink_(std::move(sink)) {}

    LoopbackResult<std::unique_ptr<AudioClient>> activate_audio_client() override {
        return std::unique_ptr<AudioClient>(std::make_unique<PulseAudioClient>(server_, sink_));
    }

  private:
    std::string server_;
    DeviceInfo sink_;
};

class PulseDeviceEnumerator : public AudioDeviceEnumerator {
  public:
    explicit PulseDeviceEnumerator(std::string server) : server_(std::move(server)) {}

    LoopbackResult<std::unique_ptr<RenderEndpoint>> default_render_endpoint() override {
        auto connection = Connection::open(server_, {});
        if (auto* f = std::get_if<Failure>(&connection)) return failure_of(*f);
        Connection& c = *std::get<0>(connection);
        auto defaults = server_defaults(c);
        if (auto* f = std::get_if<Failure>(&defaults)) return failure_of(*f);
        const std::string& name = std::get<0>(defaults).sink;
        if (name.empty()) return no_default_sink();
        auto found = find_sink(c, name);
        if (auto* f = std::get_if<Failure>(&found)) return failure_of(*f);
        if (!std::get<0>(found))
            return LoopbackError{LoopbackFailure::NoDevice, "the sound server's default output device \"" + name +
                                                                "\" was not found; choose one in the sound settings"};
        return std::unique_ptr<RenderEndpoint>(
            std::make_unique<PulseRenderEndpoint>(server_, std::move(*std::get<0>(found))));
    }

  private:
    std::string server_;
};

class PulseLoopback : public LoopbackAudio {
  public:
    explicit PulseLoopback(std::string server) : server_(std::move(server)) {}

    LoopbackResult<std::unique_ptr<AudioDeviceEnumerator>> create_device_enumerator() override {
        return std::unique_ptr<AudioDeviceEnumerator>(std::make_unique<PulseDeviceEnumerator>(server_));
    }
    // The messages say what failed already; the steps are this program's own.
    std::string describe(LoopbackSetUp, const LoopbackError& error) const override { return error.message; }

  private:
    std::string server_;
};

}  // namespace

std::shared_ptr<LoopbackAudio> make_loopback(std::string server) {
    return std::make_shared<PulseLoopback>(std::move(server));
}

}  // namespace tw::platform::pulse
