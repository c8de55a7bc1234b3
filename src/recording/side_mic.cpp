#include "recording/side_mic.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "base/poisonable.hpp"
#include "recording/loopback_capture.hpp"
#include "recording/recording_signals.hpp"
#include "recording/system_audio_log.hpp"
#include "recording/wav.hpp"
#include "recording/write_failure.hpp"

namespace tw::recording {

namespace {

constexpr auto kStopPoll = std::chrono::milliseconds(50);

// The side file's writer, shared by the thread (which creates and finalises it) and the data callback. The
// slot is empty once the writer was taken out for finalisation.
using SharedWriter = Poisonable<std::optional<WavWriter>>;

int16_t sample_of(float x) {
    return to_pcm16(x);
}
int16_t sample_of(int16_t x) {
    return x;
}

template <class T>
void frames_to_samples(std::span<const T> in, size_t frame_width, size_t channels_written,
                       std::vector<int16_t>& out) {
    if (frame_width == 0) return;
    const size_t keep = std::min(channels_written, frame_width);
    for (size_t at = 0; at + frame_width <= in.size(); at += frame_width)
        for (size_t c = 0; c < keep; ++c) out.push_back(sample_of(in[at + c]));
}

// The data callback for one buffer: the whole buffer under the writer's lock; nothing once the slot is empty.
// With video, the live microphone gets the buffer first, with the time it arrived, so that a slow write to the
// side file never makes it late for the loopback thread's mix.
template <class T>
auto writing_callback(std::shared_ptr<SharedWriter> writer, size_t frame_width, size_t channels_written,
                      std::shared_ptr<LiveMicSlot> live, uint32_t rate, std::shared_ptr<RecordingSignals> signals) {
    return [writer = std::move(writer), frame_width, channels_written, live = std::move(live), rate,
            signals = std::move(signals), scratch = std::vector<int16_t>(),
            means = std::vector<float>()](std::span<const T> in) mutable {
        const auto arrived = std::chrono::steady_clock::now();
        // Each frame's mean, as a float in [-1, 1].
        means.clear();
        if (live && frame_width > 0) {
            for (size_t at = 0; at + frame_width <= in.size(); at += frame_width) {
                float sum = 0.0f;
                for (size_t c = 0; c < frame_width; ++c) {
                    if constexpr (std::is_same_v<T, float>)
                        sum += in[at + c];
                    else
                        sum += static_cast<float>(in[at + c]) / 32767.0f;
                }
                means.push_back(std::clamp(sum / static_cast<float>(frame_width), -1.0f, 1.0f));
            }
        }
        auto slot = writer->lock();
        if (!slot || !**slot) return;
        if (live && frame_width > 0) push_live_mic_samples(*live, rate, means, arrived);
        scratch.clear();
        side_mic_samples(in, frame_width, channels_written, scratch);
        // A file at its size limit only drops samples; any other failure ends the recording.
        WavWriter& w = ***slot;
        if (auto wrote = w.write_samples(scratch); !wrote && !is_wav_data_limit(wrote.error()) && signals)
            signals->fail(write_failure_text(w.path(), wrote.error()), w.seconds_on_disk());
    };
}

}  // namespace

void side_mic_samples(std::span<const float> in, size_t frame_width, size_t channels_written,
                      std::vector<int16_t>& out) {
    frames_to_samples(in, frame_width, channels_written, out);
}

void side_mic_samples(std::span<const int16_t> in, size_t frame_width, size_t channels_written,
                      std::vector<int16_t>& out) {
    frames_to_samples(in, frame_width, channels_written, out);
}

void run_side_mic_recording(platform::AudioHost& host, const std::filesystem::path& mic_path,
                            const std::atomic<bool>& stop_flag, std::shared_ptr<LiveMicSlot> live,
                            std::shared_ptr<RecordingSignals> signals) {
    // Told once: the microphone's stream plays, or it will record nothing (its failures never stop the start).
    struct Ready {
        RecordingSignals* signals;
        bool told = false;
        void operator()() {
            if (told || !signals) return;
            told = true;
            signals->report_ready();
        }
        ~Ready() { (*this)(); }
    } ready{signals.get()};
    auto device = host.default_input_device();
    if (!device) return log_system_audio("no input device — recording system audio only");
    auto config = device->default_input_config();
    if (!config) return log_system_audio("mic config failed: " + config.error() + " — system audio only");

    const size_t frame_width = config->channels;
    const auto written = static_cast<uint16_t>(std::min<uint16_t>(config->channels, 2));
    auto created = WavWriter::create(mic_path, WavSpec{written, config->sample_rate, 16, false});
    if (!created) return log_system_audio("mic WAV create failed: " + created.error());
    // Every return before the finalisation below finalises the file with what it holds when the last holder
    // of the writer lets go.
    auto writer = std::make_shared<SharedWriter>(std::in_place, std::move(*created));

    if (live) set_live_mic_rate(*live, config->sample_rate);
    auto on_error = [](const std::string& description) {
        log_system_audio("mic stream error: " + description);
    };
    const platform::StreamConfig stream_config{config->channels, config->sample_rate, config->format};
    Result<std::unique_ptr<platform::InputStream>> stream = err("");
    switch (config->format) {
        case platform::SampleFormat::I16:
            stream = device->build_input_stream_i16(
                stream_config, writing_callback<int16_t>(writer, frame_width, written, live, config->sample_rate, signals), on_error);
            break;
        case platform::SampleFormat::F32:
            stream = device->build_input_stream_f32(
                stream_config, writing_callback<float>(writer, frame_width, written, live, config->sample_rate, signals), on_error);
            break;
        default:
            return log_system_audio("unsupported mic format " +
                                    std::string(platform::sample_format_name(config->format)));
    }
    if (!stream) return log_system_audio("mic stream build failed: " + stream.error());
    if (auto ok = (*stream)->play(); !ok) return log_system_audio("mic stream play failed: " + ok.error());
    ready();

    while (!stop_flag.load(std::memory_order_relaxed) && !(signals && signals->failed()))
        std::this_thread::sleep_for(kStopPoll);

    if (signals) signals->note_mic_start((*stream)->first_frame_captured());
    // No callback runs once the stream is gone.
    stream->reset();
    if (auto slot = writer->lock(); slot && **slot) {
        std::optional<WavWriter> taken = std::exchange(**slot, std::nullopt);
        const double seconds = taken->seconds_on_disk();
        if (auto done = taken->finalize(); !done && signals)
            signals->fail(write_failure_text(mic_path, done.error()), seconds);
    }
}

}  // namespace tw::recording
