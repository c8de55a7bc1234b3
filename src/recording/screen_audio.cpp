#include "recording/screen_audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "recording/loopback_capture.hpp"
#include "recording/screen_log.hpp"

namespace tw::recording {

void append_screen_mic_samples(ScreenMicBuffer& buffer, std::span<const float> samples, uint64_t limit,
                               std::optional<platform::Clock::time_point> arrived) {
    auto q = buffer.lock();
    if (!q) return;
    TimedSamples& t = **q;
    if (arrived)
        t.push(samples, *arrived);
    else
        t.samples.insert(t.samples.end(), samples.begin(), samples.end());
    t.trim_to(std::max<uint64_t>(limit, 1));
}

namespace {

template <class T>
std::vector<float> mono_of(std::span<const T> in, size_t channels, float scale) {
    std::vector<float> out;
    if (channels == 0) return out;
    const size_t frames = in.size() / channels;
    out.reserve(frames);
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (size_t c = 0; c < channels; ++c) sum += static_cast<float>(in[f * channels + c]) / scale;
        out.push_back(std::clamp(sum / static_cast<float>(channels), -1.0f, 1.0f));
    }
    return out;
}

// The position's whole part, saturating, at least 0.
size_t whole(double position) {
    if (!(position > 0.0)) return 0;
    if (position >= static_cast<double>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(position);
}

}  // namespace

std::vector<float> screen_mic_mono(std::span<const float> interleaved, size_t channels) {
    return mono_of(interleaved, channels, 1.0f);
}

std::vector<float> screen_mic_mono(std::span<const int16_t> interleaved, size_t channels) {
    return mono_of(interleaved, channels, 32767.0f);
}

ScreenMicResampler::ScreenMicResampler(uint32_t device, uint32_t target, size_t ch)
    : device_rate(device),
      target_rate(target),
      channels(ch),
      step(target == 0 ? 1.0 : static_cast<double>(device) / static_cast<double>(target)),
      limit(2 * uint64_t{device}) {}

std::vector<float> ScreenMicResampler::convert(std::span<const float> mono) {
    if (device_rate == target_rate) return {mono.begin(), mono.end()};
    pending.insert(pending.end(), mono.begin(), mono.end());
    std::vector<float> out;
    for (size_t i = whole(position); i + 1 < pending.size(); i = whole(position)) {
        const auto f = static_cast<float>(position - static_cast<double>(i));
        out.push_back(pending[i] + (pending[i + 1] - pending[i]) * f);
        position += step;
    }
    const size_t consumed = std::min(whole(position), pending.size());
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
    position -= static_cast<double>(consumed);
    return out;
}

void push_screen_mic_samples(ScreenMicResampler& resampler, std::span<const float> mono, ScreenMicBuffer& buffer,
                             std::optional<platform::Clock::time_point> arrived) {
    const std::vector<float> converted = resampler.convert(mono);
    append_screen_mic_samples(buffer, converted, resampler.limit, arrived);
}

uint64_t screen_audio_frames_due(std::chrono::nanoseconds elapsed, uint32_t rate) {
    if (elapsed.count() <= 0) return 0;
    const double due = std::chrono::duration<double>(elapsed).count() * static_cast<double>(rate);
    if (due >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(due);
}

void screen_audio_bytes(std::span<const float> mono, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(mono.size() * 4);
    for (float s : mono) {
        const auto v = static_cast<uint16_t>(to_pcm16(s));
        const auto lo = static_cast<uint8_t>(v & 0xFF), hi = static_cast<uint8_t>(v >> 8);
        out.insert(out.end(), {lo, hi, lo, hi});
    }
}

void run_screen_mic_stream(platform::AudioHost& host, const std::atomic<bool>& stop, uint32_t target_rate,
                           ScreenMicBuffer& buffer, platform::Clock& clock, const std::function<void()>& playing) {
    struct Told {
        const std::function<void()>& playing;
        bool told = false;
        void operator()() {
            if (told) return;
            told = true;
            if (playing) playing();
        }
        ~Told() { (*this)(); }
    } told{playing};
    const auto device = host.default_input_device();
    if (!device) return;
    const auto config = device->default_input_config();
    if (!config) return;
    // A new timeline, with nothing of an earlier recording's microphone left in it.
    if (auto q = buffer.lock()) {
        **q = ScreenMicQueue{};
        (*q)->model = ArrivalModel(target_rate);
    }
    auto resampler = std::make_shared<ScreenMicResampler>(config->sample_rate, target_rate, config->channels);
    auto on_error = [](const std::string& e) { log_screen("mic stream error: " + e); };
    Result<std::unique_ptr<platform::InputStream>> stream = err("");
    if (config->format == platform::SampleFormat::F32) {
        stream = device->build_input_stream_f32(
            *config,
            [resampler, &buffer, &clock](std::span<const float> data) {
                push_screen_mic_samples(*resampler, screen_mic_mono(data, resampler->channels), buffer, clock.now());
            },
            on_error);
    } else if (config->format == platform::SampleFormat::I16) {
        stream = device->build_input_stream_i16(
            *config,
            [resampler, &buffer, &clock](std::span<const int16_t> data) {
                push_screen_mic_samples(*resampler, screen_mic_mono(data, resampler->channels), buffer, clock.now());
            },
            on_error);
    } else {
        return;
    }
    if (!stream) {
        log_screen("mic stream build failed \u2014 recording will be silent");
        return;
    }
    if (!(*stream)->play()) {
        log_screen("mic stream play failed \u2014 recording will be silent");
        return;
    }
    told();
    while (!stop.load()) std::this_thread::sleep_for(kScreenMicPoll);
}

void run_screen_audio_sender(platform::Clock& clock, uint32_t rate, const std::atomic<bool>& stop,
                             ScreenMicBuffer& buffer, const ScreenAudioSink& sink, const VideoStart* video) {
    const auto t0 = clock.now();
    // Where the track starts: the first picture, once it came (the sender's own start without a picture).
    platform::Clock::time_point start = t0;
    bool started = video == nullptr;
    uint64_t sent = 0;
    TimedReader reader;
    std::vector<float> samples;
    std::vector<uint8_t> bytes;
    for (;;) {
        const bool stopping = stop.load();
        const auto now = clock.now();
        if (!started) {
            const auto first = video->get();
            if (first) start = *first;
            // A recording that ends before its first picture keeps the sender's own start.
            started = first.has_value() || stopping;
        }
        if (started) {
            const auto horizon = stopping ? now : now - kScreenAudioDelay;
            const uint64_t due = screen_audio_frames_due(horizon - start, rate);
            const uint64_t need = due > sent ? due - sent : 0;
            if (need > 0) {
                samples.clear();
                const auto from = start + std::chrono::duration_cast<platform::Clock::duration>(
                                               std::chrono::duration<double>(static_cast<double>(sent) / rate));
                if (auto q = buffer.lock())
                    reader.read(**q, from, rate, static_cast<size_t>(need), samples);
                samples.resize(static_cast<size_t>(need), 0.0f);
                screen_audio_bytes(samples, bytes);
                if (auto sentok = sink(bytes); !sentok) {
                    log_screen("send_audio_buffer failed: " + sentok.error());
                    return;
                }
                sent += need;
            }
        }
        if (stopping) return;
        clock.sleep_for(kScreenAudioPeriod);
    }
}

}  // namespace tw::recording
