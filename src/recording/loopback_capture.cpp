#include "recording/loopback_capture.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/audio.hpp"
#include "recording/live_mic.hpp"
#include "recording/meeting_video.hpp"
#include "recording/recording_signals.hpp"
#include "recording/system_audio_log.hpp"
#include "recording/wav.hpp"
#include "recording/write_failure.hpp"

namespace tw::recording {

namespace {

constexpr int64_t kBufferDuration = 10'000'000;  // 1 s in 100-ns units
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// How long the capture waits for the side microphone to play before it starts anyway.
constexpr auto kOthersWait = std::chrono::milliseconds(4000);

uint16_t u16_at(std::span<const std::byte> d, size_t at) {
    return static_cast<uint16_t>(std::to_integer<uint16_t>(d[at]) | std::to_integer<uint16_t>(d[at + 1])
                                                                        << 8);
}
uint32_t u32_at(std::span<const std::byte> d, size_t at) {
    return static_cast<uint32_t>(u16_at(d, at)) | static_cast<uint32_t>(u16_at(d, at + 2)) << 16;
}

// A double as an unsigned 64-bit integer: truncated, negative and NaN give 0, too large gives the maximum.
uint64_t saturating_u64(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

}  // namespace

CaptureFormat capture_format_of(const platform::WaveFormat& mix) {
    CaptureFormat f;
    f.is_float =
        mix.format_tag == platform::kWaveFormatIeeeFloat ||
        (mix.format_tag == platform::kWaveFormatExtensible && mix.sub_format == platform::kSubtypeIeeeFloat);
    f.bits = mix.bits_per_sample;
    f.channels = mix.channels;
    f.rate = mix.samples_per_sec;
    f.frame_bytes = size_t{f.bits} / 8 * f.channels;
    if (f.is_float && f.bits == 32)
        f.samples = CaptureSamples::Float32;
    else if (!f.is_float && f.bits == 16)
        f.samples = CaptureSamples::Int16;
    else
        f.samples = CaptureSamples::Unsupported;
    return f;
}

int16_t to_pcm16(float sample) {
    if (std::isnan(sample)) return 0;
    return static_cast<int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

void packet_to_stereo(const CaptureFormat& format, std::span<const std::byte> data, uint32_t frames,
                      uint32_t flags, std::vector<StereoFrame>& out) {
    out.assign(frames, StereoFrame{});
    if ((flags & platform::kBufferFlagSilent) || format.samples == CaptureSamples::Unsupported ||
        format.channels == 0)
        return;
    const size_t stride = format.frame_bytes;
    const size_t readable = std::min<size_t>(frames, data.size() / stride);
    const bool mono = format.channels == 1;
    for (size_t i = 0; i < readable; ++i) {
        const size_t at = i * stride;
        StereoFrame& fr = out[i];
        if (format.samples == CaptureSamples::Float32) {
            fr.left = std::bit_cast<float>(u32_at(data, at));
            fr.right = mono ? fr.left : std::bit_cast<float>(u32_at(data, at + 4));
        } else {
            fr.left = static_cast<float>(static_cast<int16_t>(u16_at(data, at))) / 32767.0f;
            fr.right =
                mono ? fr.left : static_cast<float>(static_cast<int16_t>(u16_at(data, at + 2))) / 32767.0f;
        }
    }
}

uint64_t next_level(uint64_t old, std::span<const StereoFrame> frames) {
    if (frames.empty()) return old;
    double sum = 0;
    for (const StereoFrame& f : frames) {
        sum += static_cast<double>(f.left) * static_cast<double>(f.left);
        sum += static_cast<double>(f.right) * static_cast<double>(f.right);
    }
    const uint64_t v = saturating_u64(std::sqrt(sum / static_cast<double>(2 * frames.size())) * 1000.0);
    // (v × 3 + old × 7) / 10; a sum past the 64-bit range (only from float samples far outside [-1, 1])
    // stays at the maximum instead of wrapping.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (v > kMax / 3 || old > kMax / 7 || v * 3 > kMax - old * 7) return kMax / 10;
    return (v * 3 + old * 7) / 10;
}

Result<void> run_loopback_capture(platform::LoopbackAudio& audio, const std::filesystem::path& output,
                                  const std::atomic<bool>& stop_flag, std::atomic<uint64_t>& level,
                                  const LoopbackVideo* video, RecordingSignals* signals) {
    // Told once: the capture runs, or will record nothing (a set-up that ends early makes no file and the
    // recording goes on without system audio, unless a failed source ends recordings), or cannot start.
    struct Ready {
        RecordingSignals* signals;
        bool told = false;
        void operator()(std::optional<std::string> start_error = std::nullopt) {
            if (told || !signals) return;
            told = true;
            signals->report_ready(std::move(start_error));
        }
        ~Ready() { (*this)(); }
    } ready{signals};
    const bool source_failures_end = signals && signals->source_failures_end();
    // A failed set-up step, in the words of the loopback's own system.
    auto set_up_failed = [&](platform::LoopbackSetUp step, const platform::LoopbackError& error) -> Result<void> {
        std::string text = audio.describe(step, error);
        if (source_failures_end) ready(source_start_failure_text("the system audio", text));
        return err(std::move(text));
    };
    auto fail = [&](const std::filesystem::path& file, const std::string& reason, double seconds) {
        if (signals) signals->fail(as_write_failure(file, reason), seconds);
    };
    auto failed = [&] { return signals && signals->failed(); };
    // The objects are released in the reverse order of their creation when this returns.
    using Step = platform::LoopbackSetUp;
    auto enumerator = audio.create_device_enumerator();
    if (!enumerator) return set_up_failed(Step::Enumerator, enumerator.failure());
    auto endpoint = (*enumerator)->default_render_endpoint();
    if (!endpoint) return set_up_failed(Step::DefaultDevice, endpoint.failure());
    auto client = (*endpoint)->activate_audio_client();
    if (!client) return set_up_failed(Step::Activate, client.failure());
    auto mix = (*client)->mix_format();
    if (!mix) return set_up_failed(Step::MixFormat, mix.failure());
    const CaptureFormat format = capture_format_of(*mix);
    if (auto ok = (*client)->initialize(platform::ShareMode::Shared, platform::kStreamFlagLoopback,
                                        kBufferDuration, 0, *mix);
        !ok)
        return set_up_failed(Step::Initialize, ok.failure());
    auto capture = (*client)->capture_client();
    if (!capture) return set_up_failed(Step::CaptureReader, capture.failure());

    std::optional<platform::CaptureHandle> video_capture;
    if (video) {
        auto started = start_meeting_video_capture(video->sources.devices(), video->path, format.rate,
                                                   video->write_failure);
        if (started) {
            video->active->store(true);
            video_capture = std::move(*started);
            log_system_audio("video capture started");
        } else {
            log_system_audio("video setup failed: " + started.error() + " \u2014 falling back to audio-only");
        }
    }
    std::vector<StereoFrame> frames;
    std::vector<int16_t> pcm;
    std::optional<WavWriter> writer;
    if (!video_capture) {
        auto created = WavWriter::create(output, WavSpec{2, format.rate, 16, false});
        if (!created) {
            ready(start_failure_text(output, created.error()));
            return err("Failed to create WAV file: " + created.error());
        }
        writer = std::move(*created);
    }
    LiveMicMixer mixer(format.rate);
    std::optional<std::string> video_error;  // the encoder's refusal of the sound
    // With video: what is due of the track, `kMeetingAudioDelay` behind the clock (everything at the end).
    auto send_due = [&](bool flush) {
        const auto now = std::chrono::steady_clock::now();
        pcm.clear();
        mixer.mix_until(*video->live_mic, meeting_video_start().get(), flush ? now : now - kMeetingAudioDelay,
                        flush, pcm);
        if (pcm.empty() || failed() || video_error) return;
        // The encoder refusing the sound means the MP4 is no longer written: the recording ends.
        if (auto sent = send_meeting_audio(pcm); !sent) video_error = sent.error();
    };
    // With video: the MP4 can no longer be written. The encoder's own text (its write failure, told through
    // the cell) is preferred to the refusal that may come just before it; either ends the recording.
    auto video_failure = [&]() -> std::optional<std::string> {
        if (auto told = video->write_failure->get()) return told;
        if (video_error) return as_write_failure(video->path, *video_error);
        return std::nullopt;
    };
    auto video_seconds = [&] { return static_cast<double>(mixer.frames_sent()) / format.rate; };
    // On a failed start the file is finalised with no samples when the writer goes; where the failed source
    // fails the start, the empty file goes too.
    // The main file begins with the microphone's: the client starts once the side microphone plays (a meeting
    // video's sound follows its pictures' clock instead).
    if (signals && !video_capture) signals->wait_for_others(kOthersWait);
    if (auto ok = (*client)->start(); !ok) {
        if (video_capture)
            (void)end_meeting_video(*video_capture, *video->active, video->write_failure.get());
        if (source_failures_end && writer) {
            writer.reset();
            std::error_code ec;
            std::filesystem::remove(output, ec);
        }
        return set_up_failed(Step::Start, ok.failure());
    }
    // The sound flows from here on: the start may answer.
    ready();
    // When the main file's first frame was taken, from the packets' capture times where the device tells them.
    platform::FirstFrameEstimate first_frame;
    uint64_t frames_written = 0;
    // A source that fails (the device went away) where that ends the recording.
    auto source_failed = [&](const platform::LoopbackError& error) {
        if (!source_failures_end || error.cause != platform::LoopbackFailure::DeviceGone) return false;
        if (signals)
            signals->fail(source_failure_text("the system audio", error.message),
                          writer ? writer->seconds_on_disk() : video_seconds(), FailureCause::Source);
        return true;
    };

    while (!stop_flag.load(std::memory_order_relaxed) && !failed()) {
        // A video that cannot be written any more ends the recording here, and the side microphone with it.
        if (video_capture) {
            if (auto text = video->write_failure->get()) {
                fail(video->path, *text, video_seconds());
                break;
            }
            if (video_error) break;
        }
        std::this_thread::sleep_for(kPollInterval);
        // Every waiting packet; a failing call ends this turn and the next turn tries again.
        bool source_gone = false;
        for (;;) {
            auto size = (*capture)->next_packet_size();
            if (!size) source_gone = source_failed(size.failure());
            if (!size || *size == 0) break;
            auto packet = (*capture)->get_buffer();
            if (!packet) source_gone = source_failed(packet.failure());
            if (!packet) break;
            if (packet->frames > 0 && !video_capture) {
                if (packet->captured_at) first_frame.add(*packet->captured_at, frames_written, format.rate);
                frames_written += packet->frames;
            }
            if (packet->frames > 0) {
                packet_to_stereo(format, packet->data, packet->frames, packet->flags, frames);
                level.store(next_level(level.load(std::memory_order_relaxed), frames),
                            std::memory_order_relaxed);
                if (video_capture) {
                    mixer.add_packet(frames, std::chrono::steady_clock::now());
                } else {
                    pcm.clear();
                    for (const StereoFrame& f : frames) {
                        pcm.push_back(to_pcm16(f.left));
                        pcm.push_back(to_pcm16(f.right));
                    }
                    // A file at its size limit only drops samples; any other failure ends the recording.
                    if (auto wrote = writer->write_samples(pcm);
                        !wrote && !is_wav_data_limit(wrote.error()) && !failed())
                        fail(output, wrote.error(), writer->seconds_on_disk());
                }
            }
            if (auto released = (*capture)->release_buffer(packet->frames); !released) {
                source_gone = source_failed(released.failure());
                break;
            }
        }
        if (source_gone) break;
        if (video_capture) send_due(false);
    }
    // Packets still waiting are not read.
    (void)(*client)->stop();
    if (signals) signals->note_main_start(first_frame.get());
    if (video_capture) {
        send_due(true);
        auto ended = end_meeting_video(*video_capture, *video->active, video->write_failure.get());
        // The finish waits for the encoder's account of a write failure, so the cell holds it by now.
        auto failure = video_failure();
        if (!failure && !ended) failure = as_write_failure(video->path, ended.error());
        if (failure) {
            fail(video->path, *failure, video_seconds());
            return err(*failure);
        }
        return {};
    }
    const double seconds = writer->seconds_on_disk();
    if (auto ok = writer->finalize(); !ok) {
        fail(output, ok.error(), seconds);
        return err("Failed to finalize WAV file: " + ok.error());
    }
    return {};
}

}  // namespace tw::recording
