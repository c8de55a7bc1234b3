#include "sim/loopback.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <numbers>
#include <thread>

#include "loopback_queue.hpp"
#include "sim/hresult.hpp"
#include "sim/live_list.hpp"

namespace tw::platform::sim {

namespace {

using Clock = std::chrono::steady_clock;

LoopbackError hresult(uint32_t code, std::string_view message = {}) {
    return loopback_error(code, message);
}

// The queue's refusals as the audio client's codes.
template <class T>
LoopbackResult<T> coded(LoopbackResult<T> r) {
    if (r) return r;
    return hresult(r.cause() == LoopbackFailure::BadRequest ? kHresultInvalidSize : kHresultOutOfOrder);
}

// The byte a packet flagged silent is filled with: far from silence in every sample kind.
constexpr std::byte kSilentFill{0x55};

bool is_float(LoopbackSamples s) {
    return s == LoopbackSamples::F32 || s == LoopbackSamples::F64;
}

uint16_t bits_of(LoopbackSamples s) {
    switch (s) {
        case LoopbackSamples::U8:
            return 8;
        case LoopbackSamples::I16:
            return 16;
        case LoopbackSamples::I24:
            return 24;
        case LoopbackSamples::F32:
        case LoopbackSamples::I32:
            return 32;
        case LoopbackSamples::F64:
            return 64;
    }
    return 0;
}

template <class I>
I scaled(float x, double full_scale, double lo, double hi) {
    return static_cast<I>(std::clamp(std::nearbyint(static_cast<double>(x) * full_scale), lo, hi));
}

// Appends one sample in the mix format's encoding, little-endian.
void encode(LoopbackSamples kind, float x, std::vector<std::byte>& out) {
    auto put = [&out](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
    };
    switch (kind) {
        case LoopbackSamples::F32:
            put(std::bit_cast<uint32_t>(x), 4);
            break;
        case LoopbackSamples::F64:
            put(std::bit_cast<uint64_t>(static_cast<double>(x)), 8);
            break;
        case LoopbackSamples::U8:
            put(static_cast<uint8_t>(scaled<int>(x, 128, -128, 127) + 128), 1);
            break;
        case LoopbackSamples::I16:
            put(static_cast<uint16_t>(scaled<int16_t>(x, 32768, -32768, 32767)), 2);
            break;
        case LoopbackSamples::I24:
            put(static_cast<uint32_t>(scaled<int32_t>(x, 8388608.0, -8388608.0, 8388607.0)), 3);
            break;
        case LoopbackSamples::I32:
            put(static_cast<uint32_t>(scaled<int32_t>(x, 2147483648.0, -2147483648.0, 2147483647.0)), 4);
            break;
    }
}

Result<void> check_settings(const LoopbackSettings& s) {
    if (s.channels == 0 || s.sample_rate == 0)
        return err("the device needs at least one channel and a sample rate");
    if (s.source.kind != MicSource::Kind::Clip) return {};
    if (!s.source.clip) return err("the clip source has no clip");
    if (s.source.clip->sample_rate != s.sample_rate || s.source.clip->channels != s.channels)
        return err("the clip is " + std::to_string(s.source.clip->sample_rate) + " Hz, " +
                   std::to_string(s.source.clip->channels) + " ch; the device " +
                   std::to_string(s.sample_rate) + " Hz, " + std::to_string(s.channels) + " ch");
    return {};
}

}  // namespace

WaveFormat mix_format_of(const LoopbackSettings& s) {
    WaveFormat f;
    const uint16_t bits = bits_of(s.samples);
    f.channels = s.channels;
    f.samples_per_sec = s.sample_rate;
    f.bits_per_sample = bits;
    f.block_align = static_cast<uint16_t>(bits / 8 * s.channels);
    f.avg_bytes_per_sec = s.sample_rate * f.block_align;
    if (s.extensible) {
        f.format_tag = kWaveFormatExtensible;
        f.valid_bits_per_sample = bits;
        f.channel_mask = s.channels >= 32 ? 0xFFFFFFFFu : (1u << s.channels) - 1;
        if (s.channels == 1) f.channel_mask = 0x4;  // front centre
        f.sub_format = s.sub_format.value_or(is_float(s.samples) ? kSubtypeIeeeFloat : kSubtypePcm);
    } else {
        f.format_tag = is_float(s.samples) ? kWaveFormatIeeeFloat : kWaveFormatPcm;
        f.valid_bits_per_sample = 0;
        f.channel_mask = 0;
        f.sub_format = {};
    }
    return f;
}

// One started stream: its player thread renders what plays into packets, the capture client takes them.
struct LoopbackStream {
    struct Packet {
        std::vector<std::byte> bytes;
        uint32_t frames = 0;
        uint32_t flags = 0;
    };

    LoopbackSettings settings;
    uint32_t packet_frames = 0;
    std::shared_ptr<const std::atomic<bool>> device_playing;

    std::mutex mutex;
    std::condition_variable cv;
    bool running = false;
    bool closing = false;
    bool invalidated = false;
    LoopbackCalls calls;
    LoopbackQueue queue;
    Clock::time_point next_tick;
    std::thread player;

    // Player thread only.
    uint64_t cursor = 0;
    std::vector<float> scratch;

    Clock::duration period() const {
        return std::chrono::nanoseconds(uint64_t{packet_frames} * 1'000'000'000ull / settings.sample_rate);
    }

    // True when the source sounds at the cursor.
    bool sounding() const {
        if (!device_playing->load()) return false;
        const MicSource& src = settings.source;
        if (src.kind == MicSource::Kind::Tone) return true;
        if (src.kind == MicSource::Kind::Clip && src.clip && src.clip->frames() > 0)
            return src.loop || cursor < src.clip->frames();
        return false;
    }

    void render(uint32_t frames) {
        const size_t ch = settings.channels;
        const MicSource& src = settings.source;
        scratch.assign(size_t{frames} * ch, 0.0f);
        if (src.kind == MicSource::Kind::Tone) {
            const double step = 2.0 * std::numbers::pi * src.tone_hz / settings.sample_rate;
            for (size_t f = 0; f < frames; ++f) {
                auto v = static_cast<float>(src.amplitude * std::sin(step * static_cast<double>(cursor + f)));
                std::fill_n(scratch.begin() + static_cast<std::ptrdiff_t>(f * ch), ch, v);
            }
        } else {
            const AudioClip& clip = *src.clip;
            const uint64_t total = clip.frames();
            for (size_t f = 0; f < frames; ++f) {
                uint64_t at = src.loop ? (cursor + f) % total : cursor + f;
                if (at >= total) break;
                std::copy_n(clip.samples.begin() + static_cast<std::ptrdiff_t>(at * ch), ch,
                            scratch.begin() + static_cast<std::ptrdiff_t>(f * ch));
            }
        }
        cursor += frames;
    }

    // The next packet, or nothing while nothing plays in the no-packets mode.
    std::optional<Packet> produce() {
        Packet p;
        p.frames = packet_frames;
        const size_t samples = size_t{packet_frames} * settings.channels;
        if (sounding()) {
            render(packet_frames);
            p.bytes.reserve(samples * bits_of(settings.samples) / 8);
            for (float x : scratch) encode(settings.samples, x, p.bytes);
        } else if (settings.idle == LoopbackIdle::SilentPackets) {
            p.bytes.assign(samples * bits_of(settings.samples) / 8, kSilentFill);
            p.flags = kBufferFlagSilent;
        } else {
            return std::nullopt;
        }
        return p;
    }

    void run() {
        std::unique_lock lk(mutex);
        while (!closing) {
            if (!running) {
                cv.wait(lk);
                continue;
            }
            if (Clock::now() < next_tick) {
                cv.wait_until(lk, next_tick);
                continue;
            }
            next_tick += period();
            lk.unlock();
            auto p = produce();
            lk.lock();
            if (p && running) queue.push(std::move(p->bytes), p->frames, p->flags);
        }
    }

    void close() {
        {
            std::lock_guard lk(mutex);
            closing = true;
            cv.notify_all();
        }
        if (player.joinable()) player.join();
    }
};

struct LoopbackDeviceState {
    std::mutex mutex;
    LoopbackSettings settings;
    std::array<std::optional<HresultFailure>, static_cast<size_t>(LoopbackStep::Count)> failures;
    std::shared_ptr<std::atomic<bool>> playing = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::weak_ptr<LoopbackStream>> streams;

    LoopbackResult<void> check(LoopbackStep step) {
        std::lock_guard lk(mutex);
        const auto& f = failures[static_cast<size_t>(step)];
        if (f) return hresult(f->code, f->message);
        return {};
    }

    std::vector<std::shared_ptr<LoopbackStream>> live_streams() {
        std::lock_guard lk(mutex);
        return lock_live(streams);
    }
};

namespace {

class SimCaptureClient : public AudioCaptureClient {
public:
    explicit SimCaptureClient(std::shared_ptr<LoopbackStream> stream) : stream_(std::move(stream)) {}

    LoopbackResult<uint32_t> next_packet_size() override {
        std::lock_guard lk(stream_->mutex);
        ++stream_->calls.polls;
        if (stream_->invalidated) return refused();
        return stream_->queue.next_packet_size();
    }

    LoopbackResult<CapturePacket> get_buffer() override {
        std::lock_guard lk(stream_->mutex);
        if (stream_->invalidated) return refused();
        return coded(stream_->queue.take());
    }

    LoopbackResult<void> release_buffer(uint32_t frames) override {
        std::lock_guard lk(stream_->mutex);
        if (stream_->invalidated) return refused();
        bool consumed = false;
        if (auto ok = coded(stream_->queue.release(frames, &consumed)); !ok || !consumed) return ok;
        ++stream_->calls.packets;
        return {};
    }

private:
    // Called with the stream's lock held.
    LoopbackError refused() {
        ++stream_->calls.refused;
        return hresult(kHresultDeviceInvalidated);
    }

    std::shared_ptr<LoopbackStream> stream_;
};

class SimAudioClient : public AudioClient {
public:
    SimAudioClient(std::shared_ptr<LoopbackDeviceState> device, LoopbackSettings settings)
        : device_(std::move(device)), settings_(std::move(settings)) {}
    ~SimAudioClient() override {
        if (stream_) stream_->close();
    }

    LoopbackResult<WaveFormat> mix_format() override {
        if (auto ok = device_->check(LoopbackStep::MixFormat); !ok) return ok.failure();
        return mix_format_of(settings_);
    }

    LoopbackResult<void> initialize(ShareMode mode, uint32_t stream_flags, int64_t buffer_duration, int64_t,
                            const WaveFormat& format) override {
        if (auto ok = device_->check(LoopbackStep::Initialize); !ok) return ok;
        if (stream_) return hresult(kHresultAlreadyInitialized);
        if (mode != ShareMode::Shared || !(stream_flags & kStreamFlagLoopback) || buffer_duration <= 0)
            return hresult(kHresultInvalidArg, kHresultInvalidArgMessage);
        if (!same_wave_format(format, mix_format_of(settings_))) return hresult(kHresultUnsupportedFormat);
        auto s = std::make_shared<LoopbackStream>();
        s->settings = settings_;
        s->packet_frames = settings_.packet_frames ? settings_.packet_frames
                                                   : std::max<uint32_t>(1, settings_.sample_rate / 100);
        auto capacity = static_cast<uint64_t>(buffer_duration) * settings_.sample_rate / 10'000'000u;
        s->queue = LoopbackQueue(static_cast<size_t>(std::max<uint64_t>(capacity, s->packet_frames)));
        {
            std::lock_guard lk(device_->mutex);
            s->device_playing = device_->playing;
            device_->streams.push_back(s);
        }
        stream_ = std::move(s);
        return {};
    }

    LoopbackResult<std::unique_ptr<AudioCaptureClient>> capture_client() override {
        if (auto ok = device_->check(LoopbackStep::Service); !ok) return ok.failure();
        if (!stream_) return hresult(kHresultNotInitialized);
        return std::unique_ptr<AudioCaptureClient>(std::make_unique<SimCaptureClient>(stream_));
    }

    LoopbackResult<void> start() override {
        if (auto ok = device_->check(LoopbackStep::Start); !ok) return ok;
        if (!stream_) return hresult(kHresultNotInitialized);
        std::lock_guard lk(stream_->mutex);
        if (stream_->running) return hresult(kHresultNotStopped);
        stream_->running = true;
        stream_->next_tick = Clock::now() + stream_->period();
        if (!stream_->player.joinable()) stream_->player = std::thread([s = stream_.get()] { s->run(); });
        stream_->cv.notify_all();
        return {};
    }

    LoopbackResult<void> stop() override {
        if (!stream_) return hresult(kHresultNotInitialized);
        std::lock_guard lk(stream_->mutex);
        stream_->running = false;
        stream_->cv.notify_all();
        return {};
    }

private:
    std::shared_ptr<LoopbackDeviceState> device_;
    LoopbackSettings settings_;
    std::shared_ptr<LoopbackStream> stream_;
};

class SimRenderEndpoint : public RenderEndpoint {
public:
    explicit SimRenderEndpoint(std::shared_ptr<LoopbackDeviceState> device) : device_(std::move(device)) {}
    LoopbackResult<std::unique_ptr<AudioClient>> activate_audio_client() override {
        if (auto ok = device_->check(LoopbackStep::Activate); !ok) return ok.failure();
        LoopbackSettings settings;
        {
            std::lock_guard lk(device_->mutex);
            settings = device_->settings;
        }
        return std::unique_ptr<AudioClient>(std::make_unique<SimAudioClient>(device_, std::move(settings)));
    }

private:
    std::shared_ptr<LoopbackDeviceState> device_;
};

class SimDeviceEnumerator : public AudioDeviceEnumerator {
public:
    explicit SimDeviceEnumerator(std::shared_ptr<LoopbackDeviceState> device) : device_(std::move(device)) {}
    LoopbackResult<std::unique_ptr<RenderEndpoint>> default_render_endpoint() override {
        if (auto ok = device_->check(LoopbackStep::Endpoint); !ok) return ok.failure();
        {
            std::lock_guard lk(device_->mutex);
            if (!device_->settings.present) return hresult(kHresultNotFound, kHresultNotFoundMessage);
        }
        return std::unique_ptr<RenderEndpoint>(std::make_unique<SimRenderEndpoint>(device_));
    }

private:
    std::shared_ptr<LoopbackDeviceState> device_;
};

}  // namespace

SimLoopback::SimLoopback(LoopbackSettings settings) : state_(std::make_shared<LoopbackDeviceState>()) {
    state_->playing->store(settings.playing);
    state_->settings = std::move(settings);
}

SimLoopback::~SimLoopback() = default;

LoopbackResult<std::unique_ptr<AudioDeviceEnumerator>> SimLoopback::create_device_enumerator() {
    if (auto ok = state_->check(LoopbackStep::Enumerator); !ok) return ok.failure();
    return std::unique_ptr<AudioDeviceEnumerator>(std::make_unique<SimDeviceEnumerator>(state_));
}

std::string SimLoopback::describe(LoopbackSetUp step, const LoopbackError& error) const {
    const char* call = "";
    switch (step) {
        case LoopbackSetUp::Enumerator: call = "MMDeviceEnumerator creation failed: "; break;
        case LoopbackSetUp::DefaultDevice: call = "GetDefaultAudioEndpoint failed: "; break;
        case LoopbackSetUp::Activate: call = "IAudioClient activation failed: "; break;
        case LoopbackSetUp::MixFormat: call = "GetMixFormat failed: "; break;
        case LoopbackSetUp::Initialize: call = "IAudioClient::Initialize (loopback) failed: "; break;
        case LoopbackSetUp::CaptureReader: call = "GetService(IAudioCaptureClient) failed: "; break;
        case LoopbackSetUp::Start: call = "IAudioClient::Start failed: "; break;
    }
    return call + error.message;
}

Result<void> SimLoopback::configure(LoopbackSettings settings) {
    if (auto ok = check_settings(settings); !ok) return ok;
    std::lock_guard lk(state_->mutex);
    state_->playing->store(settings.playing);
    state_->settings = std::move(settings);
    return {};
}

LoopbackSettings SimLoopback::settings() {
    std::lock_guard lk(state_->mutex);
    return state_->settings;
}

void SimLoopback::fail(LoopbackStep step, std::optional<HresultFailure> failure) {
    std::lock_guard lk(state_->mutex);
    state_->failures[static_cast<size_t>(step)] = std::move(failure);
}

void SimLoopback::set_playing(bool playing) {
    std::lock_guard lk(state_->mutex);
    state_->settings.playing = playing;
    state_->playing->store(playing);
}

void SimLoopback::invalidate() {
    for (auto& s : state_->live_streams()) {
        std::lock_guard lk(s->mutex);
        s->invalidated = true;
    }
}

LoopbackCalls SimLoopback::calls() {
    LoopbackCalls sum;
    for (auto& s : state_->live_streams()) {
        std::lock_guard lk(s->mutex);
        sum.polls += s->calls.polls;
        sum.packets += s->calls.packets;
        sum.refused += s->calls.refused;
    }
    return sum;
}

size_t SimLoopback::running_streams() {
    auto streams = state_->live_streams();
    return static_cast<size_t>(std::count_if(streams.begin(), streams.end(), [](const auto& s) {
        std::lock_guard lk(s->mutex);
        return s->running && !s->closing;
    }));
}

}  // namespace tw::platform::sim
