#include "dictate/capture.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "dictate/resample.hpp"

namespace tw::dictate {

namespace {

struct StreamSlot {
    std::unique_ptr<platform::InputStream> stream;
};

Poisonable<StreamSlot>& stream_slot() {
    static Poisonable<StreamSlot> slot;
    return slot;
}

void on_capture_error(const std::string& layer, const std::string& description) {
    log_line("[dictate/audio]", layer + " stream error: " + description);
}

// The loss of one capture, told once and only while that capture runs.
struct LossNotice {
    uint64_t generation = 0;
    CaptureLost lost;
    std::atomic<bool> told{false};

    void tell(const std::string& description) {
        if (!lost) return;
        {
            auto g = capture_state().lock();
            if (!g || !(*g)->capturing || (*g)->generation != generation) return;
        }
        if (!told.exchange(true)) lost(description);
    }
};

void to_idle(CaptureState& s) {
    s.samples.clear();
    s.level = 0.0f;
    s.capturing = false;
    s.started_at.reset();
}

void clear_after_stop(CaptureState& s) {
    to_idle(s);
    s.live_sink.reset();
}

}  // namespace

Poisonable<CaptureState>& capture_state() {
    static Poisonable<CaptureState> state;
    return state;
}

std::vector<float> convert_i16(std::span<const int16_t> in) {
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
    return out;
}

std::vector<float> convert_u16(std::span<const uint16_t> in) {
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<float>(static_cast<int32_t>(in[i]) - 32768) * (1.0f / 32768.0f);
    return out;
}

MonoChunk downmix_to_mono(std::vector<float> interleaved, uint16_t channels) {
    MonoChunk out;
    if (channels >= 2 && !interleaved.empty()) {
        size_t frames = interleaved.size() / channels;
        out.samples.resize(frames);
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (uint16_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
            out.samples[f] = sum / static_cast<float>(channels);
        }
    } else {
        out.samples = std::move(interleaved);
    }
    if (!out.samples.empty()) {
        float sq = 0.0f;
        for (float v : out.samples) sq += v * v;
        out.rms = std::sqrt(sq / static_cast<float>(out.samples.size()));
    }
    return out;
}

void push_chunk(Poisonable<CaptureState>& state, std::vector<float> mono, float rms, uint64_t cap) {
    auto g = state.lock();
    if (!g) return;
    CaptureState& s = **g;
    if (!s.capturing) return;
    s.level = rms * 0.3f + s.level * 0.7f;
    if (s.live_sink) {
        (void)(*s.live_sink)(LiveChunk{s.sample_rate, std::move(mono)});
        return;
    }
    if (s.samples.size() >= cap) return;
    size_t room = static_cast<size_t>(cap - s.samples.size());
    if (mono.size() > room) mono.resize(room);
    s.samples.insert(s.samples.end(), mono.begin(), mono.end());
}

Result<void> start_capture(platform::AudioHost& audio, uint64_t* generation, CaptureLost lost) {
    auto& state = capture_state();
    {
        auto g = state.lock();
        if (!g) return std::move(g).take_error();
        if ((*g)->capturing) return err("Audio capture already running");
    }
    auto device = audio.default_input_device();
    if (!device) return err("No input device available");
    auto config = device->default_input_config();
    if (!config) return err("Failed to get input config: " + config.error());
    uint32_t rate = config->sample_rate;
    uint16_t channels = config->channels;
    auto loss = std::make_shared<LossNotice>();
    loss->lost = std::move(lost);
    {
        auto g = state.lock();
        if (!g) return std::move(g).take_error();
        CaptureState& s = **g;
        // Checked again at the claim: two starts that both passed the first check must not both open a stream.
        if (s.capturing) return err("Audio capture already running");
        to_idle(s);
        s.samples = std::vector<float>();
        s.samples.reserve(static_cast<size_t>(rate) * channels * 30);
        s.sample_rate = rate;
        s.capturing = true;
        s.started_at = std::chrono::steady_clock::now();
        ++s.generation;
        loss->generation = s.generation;
        if (generation) *generation = s.generation;
    }
    uint64_t cap = static_cast<uint64_t>(rate) * kCaptureSeconds;
    auto fail = [&](std::string text) -> Result<void> {
        if (auto g = state.lock()) to_idle(**g);
        return err(std::move(text));
    };

    std::string layer = audio.name();
    auto on_error = [layer, loss](const std::string& d) {
        on_capture_error(layer, d);
        loss->tell(d);
    };
    Result<std::unique_ptr<platform::InputStream>> stream = err("");
    const char* kind = nullptr;
    switch (config->format) {
        case platform::SampleFormat::F32:
            kind = "f32";
            stream = device->build_input_stream_f32(
                *config,
                [&state, channels, cap](std::span<const float> in) {
                    auto m = downmix_to_mono(std::vector<float>(in.begin(), in.end()), channels);
                    push_chunk(state, std::move(m.samples), m.rms, cap);
                },
                on_error);
            break;
        case platform::SampleFormat::I16:
            kind = "i16";
            stream = device->build_input_stream_i16(
                *config,
                [&state, channels, cap](std::span<const int16_t> in) {
                    auto m = downmix_to_mono(convert_i16(in), channels);
                    push_chunk(state, std::move(m.samples), m.rms, cap);
                },
                on_error);
            break;
        case platform::SampleFormat::U16:
            kind = "u16";
            stream = device->build_input_stream_u16(
                *config,
                [&state, channels, cap](std::span<const uint16_t> in) {
                    auto m = downmix_to_mono(convert_u16(in), channels);
                    push_chunk(state, std::move(m.samples), m.rms, cap);
                },
                on_error);
            break;
        default:
            return fail("Unsupported sample format: " + std::string(platform::sample_format_name(config->format)));
    }
    if (!stream) return fail("Failed to build " + std::string(kind) + " input stream: " + stream.error());
    if (auto played = (*stream)->play(); !played) return fail("Failed to start audio stream: " + played.error());

    auto slot = stream_slot().lock();
    if (!slot) return fail(slot.error());
    (*slot)->stream = std::move(*stream);
    log_line("[dictate/audio]", "capture started — " + std::to_string(rate) + " Hz, " +
                                    std::to_string(channels) + " ch, " +
                                    std::string(platform::sample_format_name(config->format)));
    return {};
}

Result<void> stop_capture() {
    {
        auto slot = stream_slot().lock();
        if (!slot) return std::move(slot).take_error();
        (*slot)->stream.reset();  // stops the device; its callbacks take only the state lock
    }
    auto g = capture_state().lock();
    if (!g) return std::move(g).take_error();
    clear_after_stop(**g);
    return {};
}

Result<bool> stop_capture_if_current(uint64_t generation) {
    // The stream slot is held throughout: no other stop can run in between, so no new capture can start
    // between the check and the stop.
    auto slot = stream_slot().lock();
    if (!slot) return std::move(slot).take_error();
    {
        auto g = capture_state().lock();
        if (!g) return std::move(g).take_error();
        if (!(*g)->capturing || (*g)->generation != generation) return false;
    }
    (*slot)->stream.reset();  // not under the state lock: the device's callbacks take it
    auto g = capture_state().lock();
    if (!g) return std::move(g).take_error();
    clear_after_stop(**g);
    return true;
}

Result<void> set_live_sink(std::optional<LiveSink> sink) {
    auto g = capture_state().lock();
    if (!g) return std::move(g).take_error();
    (*g)->live_sink = std::move(sink);
    return {};
}

Result<std::vector<float>> stop_and_take() {
    {
        auto slot = stream_slot().lock();
        if (!slot) return std::move(slot).take_error();
        (*slot)->stream.reset();
    }
    // The pause lets a chunk still on its way land. What was captured before it is converted meanwhile, on a
    // copy, and that conversion is the answer when nothing came during the pause (the usual case): the stop
    // then costs the pause alone, not the pause and the conversion.
    const auto paused_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    struct Early {
        uint64_t generation = 0;
        size_t count = 0;
        uint32_t rate = 0;
        Result<std::vector<float>> converted = std::vector<float>{};
    };
    std::optional<Early> early;
    {
        std::vector<float> copy;
        if (auto g = capture_state().lock()) {
            const CaptureState& s = **g;
            if (s.capturing && !s.samples.empty() && s.sample_rate != 0 && s.sample_rate != 16000) {
                early.emplace();
                early->generation = s.generation;
                early->count = s.samples.size();
                early->rate = s.sample_rate;
                copy = s.samples;
            }
        }
        if (early) early->converted = resample_to_16k(std::move(copy), early->rate);
    }
    std::this_thread::sleep_until(paused_until);
    std::vector<float> samples;
    uint32_t rate;
    bool unchanged = false;
    {
        auto g = capture_state().lock();
        if (!g) return std::move(g).take_error();
        CaptureState& s = **g;
        if (!s.capturing) return std::vector<float>{};
        unchanged = early && early->generation == s.generation && early->count == s.samples.size() &&
                    early->rate == s.sample_rate;
        s.capturing = false;
        samples = std::move(s.samples);
        s.samples = std::vector<float>();
        rate = s.sample_rate;
        s.level = 0.0f;
        s.started_at.reset();
    }
    if (unchanged) return std::move(early->converted);
    return resample_to_16k(std::move(samples), rate);
}

float dictate_current_rms() {
    auto g = capture_state().lock();
    return g ? (*g)->level : 0.0f;
}

uint64_t dictate_current_duration_ms() {
    auto g = capture_state().lock();
    if (!g || !(*g)->started_at) return 0;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *(*g)->started_at);
    return std::min<uint64_t>(static_cast<uint64_t>(elapsed.count()), kCaptureSeconds * 1000);
}

}  // namespace tw::dictate
