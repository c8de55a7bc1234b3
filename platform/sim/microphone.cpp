#include "sim/microphone.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

#include "sim/live_list.hpp"

namespace tw::platform::sim {

std::optional<SampleFormat> parse_sample_format(std::string_view name) {
    for (auto f :
         {SampleFormat::I8, SampleFormat::I16, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
          SampleFormat::U16, SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64})
        if (sample_format_name(f) == name) return f;
    return std::nullopt;
}

// ---- WAV files ----

Result<AudioClip> parse_wav(std::string_view b) {
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
    };
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return err("not a WAV file");

    std::optional<uint16_t> tag;
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    std::optional<std::string_view> data;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        std::string_view id = b.substr(pos, 4);
        uint64_t size = u32(pos + 4);
        size_t body = pos + 8;
        size_t avail = static_cast<size_t>(std::min<uint64_t>(size, b.size() - body));
        if (id == "fmt ") {
            if (avail < 16) return err("the WAV fmt chunk is too short");
            tag = u16(body);
            channels = u16(body + 2);
            rate = u32(body + 4);
            bits = u16(body + 14);
            // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID begins with the format tag.
            if (*tag == 0xfffe && avail >= 26) tag = u16(body + 24);
        } else if (id == "data" && !data) {
            data = b.substr(body, avail);
        }
        pos = body + static_cast<size_t>(size) + (size & 1);
    }
    if (!tag) return err("the WAV file has no fmt chunk");
    if (!data) return err("the WAV file has no data chunk");
    if (channels == 0 || rate == 0) return err("the WAV file declares no channels or no sample rate");
    bool pcm16 = *tag == 1 && bits == 16;
    bool float32 = *tag == 3 && bits == 32;
    if (!pcm16 && !float32)
        return err("the WAV encoding (format " + std::to_string(*tag) + ", " + std::to_string(bits) +
                   " bits) is neither 16-bit PCM nor 32-bit float");

    AudioClip clip{rate, channels, {}};
    size_t width = bits / 8;
    size_t count = data->size() / (width * channels) * channels;
    clip.samples.resize(count);
    const size_t base = static_cast<size_t>(data->data() - b.data());
    for (size_t i = 0; i < count; ++i) {
        size_t at = base + i * width;
        clip.samples[i] = pcm16 ? static_cast<float>(static_cast<int16_t>(u16(at))) / 32768.0f
                                : std::bit_cast<float>(u32(at));
    }
    return clip;
}

Result<AudioClip> read_wav(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return err("cannot open " + file.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto clip = parse_wav(bytes);
    if (!clip) return err(file.string() + ": " + clip.error());
    return clip;
}

// ---- streams ----

namespace {

using Clock = std::chrono::steady_clock;

template <class T>
T from_float(float x);
template <>
int16_t from_float<int16_t>(float x) {
    double v = std::clamp(std::nearbyint(static_cast<double>(x) * 32768.0), -32768.0, 32767.0);
    return static_cast<int16_t>(v);
}
template <>
uint16_t from_float<uint16_t>(float x) {
    return static_cast<uint16_t>(from_float<int16_t>(x) + 32768);
}

Result<void> check_source(const MicrophoneSettings& s) {
    if (s.config.channels == 0 || s.config.sample_rate == 0)
        return err("the device needs at least one channel and a sample rate");
    if (s.source.kind != MicSource::Kind::Clip) return {};
    if (!s.source.clip) return err("the clip source has no clip");
    if (s.source.clip->sample_rate != s.config.sample_rate || s.source.clip->channels != s.config.channels)
        return err("the clip is " + std::to_string(s.source.clip->sample_rate) + " Hz, " +
                   std::to_string(s.source.clip->channels) + " ch; the device " +
                   std::to_string(s.config.sample_rate) + " Hz, " + std::to_string(s.config.channels) +
                   " ch");
    return {};
}

}  // namespace

// One stream's capture thread and what it is asked to do. The thread alone runs the callbacks.
struct StreamCore {
    struct Command {
        bool feed = true;  // otherwise an error report
        size_t frames = 0;
        std::string description;
    };

    StreamConfig config;
    MicSource source;
    Pacing pacing = Pacing::Realtime;
    uint32_t buffer_frames = 0;
    Delivery delivery;
    std::function<void(const std::vector<float>&)> deliver;
    ErrorCallback on_error;

    std::mutex mutex;
    std::condition_variable cv;
    bool playing = false;
    bool dead = false;    // the device is gone
    bool closed = false;  // the stream is being destroyed
    std::deque<Command> queue;
    uint64_t submitted = 0, completed = 0;
    Clock::time_point started;      // when the stream began to play
    uint64_t ticks = 0;             // realtime buffers handed over since then
    Clock::time_point next_tick;    // when the next one is due
    Clock::time_point last_handed;  // when the last one was handed over
    uint32_t random = 1;            // the lateness's pseudo-random sequence

    // Capture thread only.
    uint64_t cursor = 0;
    std::vector<float> scratch;

    // When the realtime buffer number `n` (from 0) has been captured: the end of its frames on the device's
    // clock.
    Clock::time_point captured(uint64_t n) const {
        const double seconds = static_cast<double>((n + 1) * buffer_frames) / config.sample_rate /
                               (1.0 + delivery.clock_ppm / 1e6);
        return started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    // When that buffer reaches the callback: late as `delivery` says, never before the one ahead of it.
    Clock::time_point handed(uint64_t n) {
        std::chrono::milliseconds late{0};
        if (delivery.jitter_ms > 0) {
            random = random * 1103515245u + 12345u;
            late += std::chrono::milliseconds((random >> 8) % (delivery.jitter_ms + 1));
        }
        if (delivery.late_every > 0 && (n + 1) % delivery.late_every == 0)
            late += std::chrono::milliseconds(delivery.late_ms);
        return std::max(last_handed, captured(n) + late);
    }

    // A ticket to wait for; 0 when the stream is closing and will do nothing more.
    uint64_t post_locked(Command c) {
        if (closed) return 0;
        queue.push_back(std::move(c));
        cv.notify_all();
        return ++submitted;
    }
    void wait(uint64_t ticket) {
        std::unique_lock lk(mutex);
        cv.wait(lk, [&] { return completed >= ticket; });
    }

    void render(size_t frames) {
        const size_t ch = config.channels;
        scratch.assign(frames * ch, 0.0f);
        if (source.kind == MicSource::Kind::Tone) {
            const double step = 2.0 * std::numbers::pi * source.tone_hz / config.sample_rate;
            for (size_t f = 0; f < frames; ++f) {
                auto v =
                    static_cast<float>(source.amplitude * std::sin(step * static_cast<double>(cursor + f)));
                std::fill_n(scratch.begin() + static_cast<std::ptrdiff_t>(f * ch), ch, v);
            }
        } else if (source.kind == MicSource::Kind::Clip && source.clip) {
            const AudioClip& clip = *source.clip;
            const uint64_t total = clip.frames();
            const size_t copy = std::min<size_t>(ch, clip.channels);
            for (size_t f = 0; f < frames && total; ++f) {
                uint64_t at = cursor + f;
                if (source.loop) at %= total;
                if (at >= total) break;
                std::copy_n(clip.samples.begin() + static_cast<std::ptrdiff_t>(at * clip.channels), copy,
                            scratch.begin() + static_cast<std::ptrdiff_t>(f * ch));
            }
        }
        cursor += frames;
    }

    void produce(size_t frames) {
        render(frames);
        if (deliver) deliver(scratch);
    }

    void run() {
        std::unique_lock lk(mutex);
        while (!closed) {
            if (!queue.empty()) {
                Command c = std::move(queue.front());
                queue.pop_front();
                bool live = playing && !dead;
                lk.unlock();
                if (c.feed && live)
                    produce(c.frames);
                else if (!c.feed && on_error)
                    on_error(c.description);
                lk.lock();
                ++completed;
                cv.notify_all();
            } else if (playing && !dead && pacing == Pacing::Realtime) {
                if (Clock::now() < next_tick) {
                    cv.wait_until(lk, next_tick);
                    continue;
                }
                last_handed = next_tick;
                next_tick = handed(++ticks);
                lk.unlock();
                produce(buffer_frames);
                lk.lock();
            } else {
                cv.wait(lk);
            }
        }
        completed = submitted;
        cv.notify_all();
    }
};

struct DeviceState {
    std::mutex mutex;
    MicrophoneSettings settings;
    bool plugged = true;
    std::optional<std::string> config_failure, build_failure, play_failure;
    std::optional<Clock::time_point> last_play_started;
    std::vector<std::weak_ptr<StreamCore>> streams;

    std::vector<std::shared_ptr<StreamCore>> streams_locked() { return lock_live(streams); }
};

namespace {

class SimInputStream : public InputStream {
public:
    SimInputStream(std::shared_ptr<DeviceState> device, std::shared_ptr<StreamCore> core)
        : device_(std::move(device)), core_(std::move(core)), thread_([core = core_] { core->run(); }) {}

    ~SimInputStream() override {
        {
            std::lock_guard lk(core_->mutex);
            core_->closed = true;
            core_->cv.notify_all();
        }
        thread_.join();
        // Release the system's callbacks now: a test thread may still hold the core for a moment.
        core_->deliver = nullptr;
        core_->on_error = nullptr;
    }

    Result<void> play() override {
        {
            std::lock_guard lk(device_->mutex);
            if (device_->play_failure) return err(*device_->play_failure);
        }
        std::lock_guard lk(core_->mutex);
        if (core_->dead) return err(kStreamDeviceGone);
        if (!core_->playing) {
            core_->playing = true;
            core_->started = Clock::now();
            {
                std::lock_guard dk(device_->mutex);
                device_->last_play_started = core_->started;
            }
            core_->ticks = 0;
            core_->random = core_->delivery.seed;
            core_->last_handed = core_->started;
            core_->next_tick = core_->handed(0);
            core_->cv.notify_all();
        }
        return {};
    }

private:
    std::shared_ptr<DeviceState> device_;
    std::shared_ptr<StreamCore> core_;
    std::thread thread_;
};

}  // namespace

SimMicrophone::SimMicrophone(MicrophoneSettings settings) : state_(std::make_shared<DeviceState>()) {
    state_->settings = std::move(settings);
}

SimMicrophone::~SimMicrophone() = default;

std::string SimMicrophone::name() {
    std::lock_guard lk(state_->mutex);
    return state_->settings.name;
}

Result<StreamConfig> SimMicrophone::default_input_config() {
    std::lock_guard lk(state_->mutex);
    if (!state_->plugged) return err(kDeviceGone);
    if (state_->config_failure) return err(*state_->config_failure);
    return state_->settings.config;
}

template <class T>
Result<std::unique_ptr<InputStream>> SimMicrophone::build(const StreamConfig& config, SampleFormat format,
                                                          DataCallback<T> data, ErrorCallback error) {
    auto core = std::make_shared<StreamCore>();
    {
        std::lock_guard lk(state_->mutex);
        const MicrophoneSettings& s = state_->settings;
        if (!state_->plugged) return err(kDeviceGone);
        if (state_->build_failure) return err(*state_->build_failure);
        std::vector<SampleFormat> formats = s.stream_formats;
        if (formats.empty()) formats.push_back(s.config.format);
        if (std::find(formats.begin(), formats.end(), format) == formats.end() ||
            config.channels != s.config.channels || config.sample_rate != s.config.sample_rate)
            return err(kStreamConfigUnsupported);
        core->config = StreamConfig{config.channels, config.sample_rate, format};
        core->source = s.source;
        core->pacing = s.pacing;
        core->delivery = s.delivery;
        core->buffer_frames =
            s.buffer_frames ? s.buffer_frames : std::max<uint32_t>(1, s.config.sample_rate / 100);
        state_->streams.push_back(core);
    }
    if constexpr (std::is_same_v<T, float>) {
        core->deliver = [data = std::move(data)](const std::vector<float>& in) {
            if (data) data(std::span<const float>(in));
        };
    } else {
        core->deliver = [data = std::move(data),
                         out = std::vector<T>()](const std::vector<float>& in) mutable {
            out.resize(in.size());
            std::transform(in.begin(), in.end(), out.begin(), from_float<T>);
            if (data) data(std::span<const T>(out));
        };
    }
    core->on_error = std::move(error);
    return std::unique_ptr<InputStream>(std::make_unique<SimInputStream>(state_, std::move(core)));
}

Result<std::unique_ptr<InputStream>> SimMicrophone::build_input_stream_f32(const StreamConfig& config,
                                                                           DataCallback<float> data,
                                                                           ErrorCallback error) {
    return build<float>(config, SampleFormat::F32, std::move(data), std::move(error));
}
Result<std::unique_ptr<InputStream>> SimMicrophone::build_input_stream_i16(const StreamConfig& config,
                                                                           DataCallback<int16_t> data,
                                                                           ErrorCallback error) {
    return build<int16_t>(config, SampleFormat::I16, std::move(data), std::move(error));
}
Result<std::unique_ptr<InputStream>> SimMicrophone::build_input_stream_u16(const StreamConfig& config,
                                                                           DataCallback<uint16_t> data,
                                                                           ErrorCallback error) {
    return build<uint16_t>(config, SampleFormat::U16, std::move(data), std::move(error));
}

Result<void> SimMicrophone::configure(MicrophoneSettings settings) {
    if (auto ok = check_source(settings); !ok) return ok;
    std::lock_guard lk(state_->mutex);
    state_->settings = std::move(settings);
    return {};
}

MicrophoneSettings SimMicrophone::settings() {
    std::lock_guard lk(state_->mutex);
    return state_->settings;
}

void SimMicrophone::fail_config(std::optional<std::string> text) {
    std::lock_guard lk(state_->mutex);
    state_->config_failure = std::move(text);
}
void SimMicrophone::fail_build(std::optional<std::string> text) {
    std::lock_guard lk(state_->mutex);
    state_->build_failure = std::move(text);
}
void SimMicrophone::fail_play(std::optional<std::string> text) {
    std::lock_guard lk(state_->mutex);
    state_->play_failure = std::move(text);
}

namespace {

// Posts the command to each stream that `accepts` it, then waits until all of them ran it.
template <class Accept>
size_t broadcast(DeviceState& device, const StreamCore::Command& command, Accept accepts) {
    std::vector<std::shared_ptr<StreamCore>> cores;
    {
        std::lock_guard lk(device.mutex);
        cores = device.streams_locked();
    }
    std::vector<std::pair<std::shared_ptr<StreamCore>, uint64_t>> tickets;
    for (auto& core : cores) {
        std::lock_guard lk(core->mutex);
        if (!accepts(*core)) continue;
        if (uint64_t t = core->post_locked(command)) tickets.emplace_back(core, t);
    }
    for (auto& [core, ticket] : tickets) core->wait(ticket);
    return tickets.size();
}

}  // namespace

size_t SimMicrophone::feed(size_t frames) {
    return broadcast(*state_, {true, frames, {}}, [](StreamCore& c) { return c.playing && !c.dead; });
}

size_t SimMicrophone::raise_error(const std::string& description) {
    return broadcast(*state_, {false, 0, description}, [](StreamCore& c) { return !c.dead; });
}

void SimMicrophone::unplug() {
    {
        std::lock_guard lk(state_->mutex);
        state_->plugged = false;
    }
    broadcast(*state_, {false, 0, kDeviceGone}, [](StreamCore& c) {
        if (c.dead) return false;
        c.dead = true;
        return true;
    });
}

void SimMicrophone::plug() {
    std::lock_guard lk(state_->mutex);
    state_->plugged = true;
}

bool SimMicrophone::plugged() {
    std::lock_guard lk(state_->mutex);
    return state_->plugged;
}

size_t SimMicrophone::open_streams() {
    std::vector<std::shared_ptr<StreamCore>> cores;
    {
        std::lock_guard lk(state_->mutex);
        cores = state_->streams_locked();
    }
    return static_cast<size_t>(std::count_if(cores.begin(), cores.end(), [](const auto& c) {
        std::lock_guard lk(c->mutex);
        return !c->closed;
    }));
}

size_t SimMicrophone::playing_streams() {
    std::vector<std::shared_ptr<StreamCore>> cores;
    {
        std::lock_guard lk(state_->mutex);
        cores = state_->streams_locked();
    }
    return static_cast<size_t>(std::count_if(cores.begin(), cores.end(), [](const auto& c) {
        std::lock_guard lk(c->mutex);
        return !c->closed && c->playing && !c->dead;
    }));
}

std::optional<std::chrono::steady_clock::time_point> SimMicrophone::last_play_started() {
    std::lock_guard lk(state_->mutex);
    return state_->last_play_started;
}

std::string SimAudioHost::name() {
    return "sim";
}

std::shared_ptr<InputDevice> SimAudioHost::default_input_device() {
    if (!microphone_ || !microphone_->plugged()) return nullptr;
    return microphone_;
}

}  // namespace tw::platform::sim
