#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "pulse/connection.hpp"
#include "pulse/pulse_audio.hpp"

namespace tw::platform::pulse {

namespace {

std::string backend(const Failure& f) {
    return kBackendSpecific + f.text;
}

// The text of a device step (configuration, build) that failed.
std::string device_text(const Failure& f) {
    switch (f.kind) {
        case FailureKind::NoEntity:
        case FailureKind::Killed:
            return kDeviceGone;
        case FailureKind::Unsupported:
            return kStreamConfigUnsupported;
        default:
            return backend(f);
    }
}

// When the stream's first frame was taken, from the first fragments' timing; filled on the connection's thread.
struct FirstFrame {
    std::mutex mutex;
    FirstFrameEstimate estimate;
    uint64_t frames = 0;  // delivered so far
};

// Set once the stream plays: from then on a suspension of its source is a failure of the stream.
struct Playing {
    std::atomic<bool> on{false};
};

class PulseInputStream : public InputStream {
  public:
    PulseInputStream(std::unique_ptr<RecordStream> stream, std::shared_ptr<FirstFrame> first,
                     std::shared_ptr<Playing> playing)
        : stream_(std::move(stream)), first_(std::move(first)), playing_(std::move(playing)) {}

    Result<void> play() override {
        if (auto f = stream_->set_running(true)) {
            if (f->kind == FailureKind::Killed || f->kind == FailureKind::NoEntity)
                return err(kStreamDeviceGone);
            return err(backend(*f));
        }
        // A source suspended while idle resumes as soon as a stream records from it, before the server
        // answers the start; one that stays suspended (the user's choice, or the system's) would record
        // nothing.
        if (stream_->suspended()) return err(kDeviceSuspended);
        playing_->on = true;
        return {};
    }

    std::optional<std::chrono::steady_clock::time_point> first_frame_captured() override {
        std::lock_guard lk(first_->mutex);
        return first_->estimate.get();
    }

  private:
    std::unique_ptr<RecordStream> stream_;
    std::shared_ptr<FirstFrame> first_;
    std::shared_ptr<Playing> playing_;
};

// Copies one buffer from the server into samples of the stream's type; a gap (no data) becomes silence.
template <class T>
class Converter {
  public:
    explicit Converter(uint16_t channels) : frame_bytes_(size_t{channels} * sample_bytes) {}

    std::span<const T> operator()(const void* data, size_t bytes) {
        const size_t count = bytes / frame_bytes_ * frame_bytes_ / sample_bytes;
        out_.resize(count);
        if constexpr (std::is_same_v<T, uint16_t>) {
            if (data) {
                wire_.resize(count);
                std::memcpy(wire_.data(), data, count * sample_bytes);
                std::transform(wire_.begin(), wire_.end(), out_.begin(),
                               [](int16_t v) { return static_cast<uint16_t>(v + 32768); });
            } else {
                std::fill(out_.begin(), out_.end(), uint16_t{32768});
            }
        } else if (data) {
            std::memcpy(out_.data(), data, count * sample_bytes);
        } else {
            std::fill(out_.begin(), out_.end(), T{});
        }
        return out_;
    }

  private:
    static constexpr size_t sample_bytes = std::is_same_v<T, float> ? 4 : 2;
    size_t frame_bytes_;
    std::vector<T> out_;
    std::vector<int16_t> wire_;
};

// The server's default source, as its special name asks for it in one look-up.
constexpr const char* kDefaultSource = "@DEFAULT_SOURCE@";

class PulseInputDevice : public InputDevice {
  public:
    // `source` as it was read on `found_on` when its count of source changes was `changes`.
    PulseInputDevice(std::shared_ptr<KeptConnection> kept, DeviceInfo source,
                     const std::shared_ptr<Connection>& found_on, uint64_t changes)
        : kept_(std::move(kept)), source_(std::move(source)), found_on_(found_on), changes_(changes) {}

    std::string name() override { return source_.description.empty() ? source_.name : source_.description; }

    Result<StreamConfig> default_input_config() override {
        auto connection = kept_->get();
        if (auto* f = std::get_if<Failure>(&connection)) return err(backend(*f));
        auto& c = std::get<0>(connection);
        // Nothing changed about sources since the device was found: its description holds without asking.
        const DeviceInfo* source = &source_;
        std::optional<DeviceInfo> fresh;
        if (found_on_.lock() != c || c->source_changes() != changes_) {
            auto found = find_source(*c, source_.name);
            if (auto* f = std::get_if<Failure>(&found)) return err(device_text(*f));
            fresh = std::move(std::get<0>(found));
            if (!fresh) return err(kDeviceGone);
            source = &*fresh;
        }
        return StreamConfig{source->spec.channels, source->spec.rate, SampleFormat::F32};
    }

    Result<std::unique_ptr<InputStream>> build_input_stream_f32(const StreamConfig& config,
                                                                DataCallback<float> data,
                                                                ErrorCallback error) override {
        return build<float>(config, PA_SAMPLE_FLOAT32LE, std::move(data), std::move(error));
    }
    Result<std::unique_ptr<InputStream>> build_input_stream_i16(const StreamConfig& config,
                                                                DataCallback<int16_t> data,
                                                                ErrorCallback error) override {
        return build<int16_t>(config, PA_SAMPLE_S16LE, std::move(data), std::move(error));
    }
    Result<std::unique_ptr<InputStream>> build_input_stream_u16(const StreamConfig& config,
                                                                DataCallback<uint16_t> data,
                                                                ErrorCallback error) override {
        return build<uint16_t>(config, PA_SAMPLE_S16LE, std::move(data), std::move(error));
    }

  private:
    template <class T>
    Result<std::unique_ptr<InputStream>> build(const StreamConfig& config, pa_sample_format_t format,
                                               DataCallback<T> data, ErrorCallback error) {
        RecordStream::Spec spec;
        spec.source = source_.name;
        spec.sample = pa_sample_spec{format, config.sample_rate, static_cast<uint8_t>(config.channels)};
        if (config.channels > PA_CHANNELS_MAX) return err(kStreamConfigUnsupported);
        // The source's own channel positions when the channel count is its own: nothing is remixed.
        if (config.channels == source_.spec.channels) spec.map = source_.map;
        spec.name = "Microphone";
        RecordStream::Handlers handlers;
        auto first = std::make_shared<FirstFrame>();
        handlers.on_data = [data = std::move(data), convert = Converter<T>(config.channels), first,
                            channels = std::max<size_t>(config.channels, 1), rate = config.sample_rate](
                               const void* bytes, size_t size,
                               std::optional<std::chrono::steady_clock::time_point> captured) mutable {
            auto samples = convert(bytes, size);
            {
                std::lock_guard lk(first->mutex);
                if (captured) first->estimate.add(*captured, first->frames, rate);
                first->frames += samples.size() / channels;
            }
            if (data && !samples.empty()) data(samples);
        };
        auto playing = std::make_shared<Playing>();
        // The stream's end, or a suspension of its source while it plays, is told once.
        auto told = std::make_shared<std::atomic<bool>>(false);
        auto tell = [error = std::move(error), told](const std::string& description) {
            if (error && !told->exchange(true)) error(description);
        };
        handlers.on_end = [tell](const Failure& f) {
            tell(f.kind == FailureKind::Lost ? backend(f) : std::string(kDeviceGone));
        };
        handlers.on_suspended = [tell, playing](bool suspended) {
            if (suspended && playing->on) tell(kDeviceSuspended);
        };
        auto connection = kept_->get();
        if (auto* f = std::get_if<Failure>(&connection)) return err(backend(*f));
        auto stream =
            RecordStream::open(std::move(std::get<0>(connection)), std::move(spec), std::move(handlers));
        if (auto* f = std::get_if<Failure>(&stream)) return err(device_text(*f));
        return std::unique_ptr<InputStream>(
            std::make_unique<PulseInputStream>(std::move(std::get<0>(stream)), std::move(first),
                                               std::move(playing)));
    }

    std::shared_ptr<KeptConnection> kept_;
    const DeviceInfo source_;
    const std::weak_ptr<Connection> found_on_;
    const uint64_t changes_;
};

class PulseAudioHost : public AudioHost {
  public:
    explicit PulseAudioHost(std::string server)
        : kept_(std::make_shared<KeptConnection>(std::move(server))) {}

    std::string name() override { return "pulse"; }

    std::shared_ptr<InputDevice> default_input_device() override {
        auto connection = kept_->get();
        if (std::holds_alternative<Failure>(connection)) return nullptr;
        auto& c = std::get<0>(connection);
        // Read before the look-up: a change that comes during it makes the next configuration ask again.
        const uint64_t changes = c->source_changes();
        auto found = find_source(*c, kDefaultSource);
        if (std::holds_alternative<Failure>(found)) return nullptr;
        auto& source = std::get<0>(found);
        if (source && !source->monitor)
            return std::make_shared<PulseInputDevice>(kept_, std::move(*source), c, changes);
        // Without a microphone the server's default source is the monitor of what the speakers play: never
        // the microphone. Another source that is no monitor serves instead, one with something plugged in
        // first; none leaves no microphone.
        auto sources = list_sources(*c);
        if (std::holds_alternative<Failure>(sources)) return nullptr;
        auto& all = std::get<0>(sources);
        std::stable_partition(all.begin(), all.end(), [](const DeviceInfo& d) { return !d.unplugged; });
        for (auto& d : all)
            if (!d.monitor) return std::make_shared<PulseInputDevice>(kept_, std::move(d), c, changes);
        return nullptr;
    }

  private:
    std::shared_ptr<KeptConnection> kept_;
};

}  // namespace

std::shared_ptr<AudioHost> make_audio_host(std::string server) {
    return std::make_shared<PulseAudioHost>(std::move(server));
}

}  // namespace tw::platform::pulse
