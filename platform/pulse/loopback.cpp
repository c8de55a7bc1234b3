#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "loopback_queue.hpp"
#include "pulse/connection.hpp"
#include "pulse/pulse_audio.hpp"

namespace tw::platform::pulse {

namespace {

Error hresult(uint32_t code, std::string_view message = {}) {
    return err(hresult_text(code, message));
}

Error not_found() {
    return hresult(kHresultNotFound, kHresultNotFoundMessage);
}

// The result of a step with the server that failed.
Error hresult_of(const Failure& f) {
    switch (f.kind) {
        case FailureKind::Unreachable:
            return hresult(kHresultServiceNotRunning);
        case FailureKind::NoEntity:
        case FailureKind::Killed:
        case FailureKind::Lost:
            return hresult(kHresultDeviceInvalidated);
        case FailureKind::Unsupported:
            return hresult(kHresultUnsupportedFormat);
        case FailureKind::Other:
            break;
    }
    return hresult(kHresultFail, kHresultFailMessage);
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
    bool invalidated = false;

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

    Result<uint32_t> next_packet_size() override {
        std::lock_guard lk(capture_->mutex);
        if (capture_->invalidated) return hresult(kHresultDeviceInvalidated);
        return capture_->queue.next_packet_size();
    }

    Result<CapturePacket> get_buffer() override {
        std::lock_guard lk(capture_->mutex);
        if (capture_->invalidated) return hresult(kHresultDeviceInvalidated);
        return capture_->queue.take();
    }

    Result<void> release_buffer(uint32_t frames) override {
        std::lock_guard lk(capture_->mutex);
        if (capture_->invalidated) return hresult(kHresultDeviceInvalidated);
        return capture_->queue.release(frames);
    }

  private:
    std::shared_ptr<Capture> capture_;
};

class PulseAudioClient : public AudioClient {
  public:
    PulseAudioClient(std::string server, DeviceInfo sink)
        : server_(std::move(server)), sink_(std::move(sink)) {}

    Result<WaveFormat> mix_format() override { return mix_format_of(sink_); }

    Result<void> initialize(ShareMode mode, uint32_t stream_flags, int64_t buffer_duration, int64_t,
                            const WaveFormat& format) override {
        if (stream_) return hresult(kHresultAlreadyInitialized);
        if (mode != ShareMode::Shared || !(stream_flags & kStreamFlagLoopback) || buffer_duration <= 0)
            return hresult(kHresultInvalidArg, kHresultInvalidArgMessage);
        const WaveFormat mix = mix_format_of(sink_);
        if (!same_wave_format(format, mix)) return hresult(kHresultUnsupportedFormat);
        if (sink_.monitor_source.empty()) return hresult(kHresultDeviceInvalidated);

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
        handlers.on_end = [capture](const Failure&) {
            std::lock_guard lk(capture->mutex);
            capture->invalidated = true;
        };
        auto stream = RecordStream::open(server_, std::move(spec), std::move(handlers));
        if (auto* f = std::get_if<Failure>(&stream)) return hresult_of(*f);
        stream_ = std::move(std::get<0>(stream));
        capture_ = std::move(capture);
        return {};
    }

    Result<std::unique_ptr<AudioCaptureClient>> capture_client() override {
        if (!stream_) return hresult(kHresultNotInitialized);
        return std::unique_ptr<AudioCaptureClient>(std::make_unique<PulseCaptureClient>(capture_));
    }

    Result<void> start() override {
        if (!stream_) return hresult(kHresultNotInitialized);
        {
            std::lock_guard lk(capture_->mutex);
            if (capture_->invalidated) return hresult(kHresultDeviceInvalidated);
            if (capture_->running) return hresult(kHresultNotStopped);
            capture_->running = true;
        }
        if (auto f = stream_->set_running(true)) {
            std::lock_guard lk(capture_->mutex);
            capture_->running = false;
            return hresult_of(*f);
        }
        return {};
    }

    Result<void> stop() override {
        if (!stream_) return hresult(kHresultNotInitialized);
        {
            std::lock_guard lk(capture_->mutex);
            if (!capture_->running) return {};
            capture_->running = false;
        }
        if (auto f = stream_->set_running(false)) return hresult_of(*f);
        return {};
    }

  private:
    std::string server_;
    DeviceInfo sink_;
    std::shared_ptr<Capture> capture_;
    std::unique_ptr<RecordStream> stream_;  // goes before the capture it fills
};

class PulseRenderEndpoint : public RenderEndpoint {
  public:
    PulseRenderEndpoint(std::string server, DeviceInfo sink)
        : server_(std::move(server)), sink_(std::move(sink)) {}

    Result<std::unique_ptr<AudioClient>> activate_audio_client() override {
        return std::unique_ptr<AudioClient>(std::make_unique<PulseAudioClient>(server_, sink_));
    }

  private:
    std::string server_;
    DeviceInfo sink_;
};

class PulseDeviceEnumerator : public AudioDeviceEnumerator {
  public:
    explicit PulseDeviceEnumerator(std::string server) : server_(std::move(server)) {}

    Result<std::unique_ptr<RenderEndpoint>> default_render_endpoint() override {
        auto connection = Connection::open(server_, {});
        if (auto* f = std::get_if<Failure>(&connection)) return hresult_of(*f);
        Connection& c = *std::get<0>(connection);
        auto defaults = server_defaults(c);
        if (auto* f = std::get_if<Failure>(&defaults)) return hresult_of(*f);
        if (std::get<0>(defaults).sink.empty()) return not_found();
        auto found = find_sink(c, std::get<0>(defaults).sink);
        if (auto* f = std::get_if<Failure>(&found)) return hresult_of(*f);
        if (!std::get<0>(found)) return not_found();
        return std::unique_ptr<RenderEndpoint>(
            std::make_unique<PulseRenderEndpoint>(server_, std::move(*std::get<0>(found))));
    }

  private:
    std::string server_;
};

class PulseLoopback : public LoopbackAudio {
  public:
    explicit PulseLoopback(std::string server) : server_(std::move(server)) {}

    Result<std::unique_ptr<AudioDeviceEnumerator>> create_device_enumerator() override {
        return std::unique_ptr<AudioDeviceEnumerator>(std::make_unique<PulseDeviceEnumerator>(server_));
    }

  private:
    std::string server_;
};

}  // namespace

std::shared_ptr<LoopbackAudio> make_loopback(std::string server) {
    return std::make_shared<PulseLoopback>(std::move(server));
}

}  // namespace tw::platform::pulse
