// The microphone and the system-audio loopback against a real sound server (that of tests/desktop/session):
// its null sink "mic_feed" is what the default source "microphone" hears, and its default sink "speakers" is
// what the loopback records. Tones are played with paplay and recognised by their frequency.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "dictate/capture.hpp"
#include "dictate/mic_test.hpp"
#include "pulse/pulse_audio.hpp"
#include "recording/loopback_capture.hpp"
#include "recording/system_audio.hpp"
#include "support/eventually.hpp"
#include "support/media_probe.hpp"
#include "support/scratch_dir.hpp"
#include "support/tone.hpp"
#include "support/wav_samples.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tw;
using nlohmann::json;
using platform::SampleFormat;
using platform::StreamConfig;
using tw::testing::amplitude_at;
using tw::testing::eventually;

std::string pactl(const std::string& args) {
    return tw::testing::command_output("pactl " + args + " 2>&1");
}

// The server's description of one of its sources or sinks, as `pactl` lists them.
json listed(const std::string& kind, const std::string& name) {
    auto all = json::parse(tw::testing::command_output("pactl -f json list " + kind), nullptr, false);
    if (all.is_array())
        for (auto& d : all)
            if (d.value("name", "") == name) return d;
    return {};
}

// A program started for the test and ended (by its pid) with it.
class Spawned {
  public:
    explicit Spawned(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~Spawned() { end(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    bool started() const { return pid_ > 0; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// A long tone played into a sink; it plays once the server lists its stream.
class Tone {
  public:
    Tone(const tw::testing::ScratchDir& dir, const std::string& sink, double hz, double amplitude)
        : file_(dir.path / ("tone-" + std::to_string(static_cast<int>(hz)) + ".wav")) {
        tw::testing::write_tone(file_, 1, 48000, hz, amplitude, 60.0);
        static std::atomic<int> tones{0};
        const std::string client = "tw-tone-" + std::to_string(++tones);
        std::vector<std::string> argv{"paplay", "--client-name=" + client};
        if (!sink.empty()) argv.push_back("--device=" + sink);
        argv.push_back(file_.string());
        player_ = std::make_unique<Spawned>(argv);
        EXPECT_TRUE(player_->started());
        EXPECT_TRUE(eventually([&] {
            return pactl("list sink-inputs").find('"' + client + '"') != std::string::npos;
        })) << "the tone never played";
    }
    void stop() { player_->end(); }

  private:
    fs::path file_;
    std::unique_ptr<Spawned> player_;
};

// What a stream delivered, as floats in [-1, 1], with the threads that delivered it and its errors.
struct Collected {
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<std::string> errors;
    bool on_caller_thread = false;
    std::thread::id caller = std::this_thread::get_id();

    template <class T>
    platform::DataCallback<T> data() {
        return [this](std::span<const T> in) {
            std::lock_guard lk(mutex);
            if (std::this_thread::get_id() == caller) on_caller_thread = true;
            for (T v : in) {
                if constexpr (std::is_same_v<T, float>)
                    samples.push_back(v);
                else if constexpr (std::is_same_v<T, int16_t>)
                    samples.push_back(static_cast<float>(v) / 32768.0f);
                else
                    samples.push_back(static_cast<float>(static_cast<int>(v) - 32768) / 32768.0f);
            }
        };
    }
    platform::ErrorCallback error() {
        return [this](const std::string& e) {
            std::lock_guard lk(mutex);
            errors.push_back(e);
        };
    }
    size_t count() {
        std::lock_guard lk(mutex);
        return samples.size();
    }
    // The newest `n` samples.
    std::vector<float> last(size_t n) {
        std::lock_guard lk(mutex);
        n = std::min(n, samples.size());
        return {samples.end() - static_cast<std::ptrdiff_t>(n), samples.end()};
    }
    std::vector<std::string> error_list() {
        std::lock_guard lk(mutex);
        return errors;
    }
};

Result<std::unique_ptr<platform::InputStream>> build(platform::InputDevice& device, SampleFormat format,
                                                     const StreamConfig& config, Collected& into) {
    switch (format) {
        case SampleFormat::I16:
            return device.build_input_stream_i16(config, into.data<int16_t>(), into.error());
        case SampleFormat::U16:
            return device.build_input_stream_u16(config, into.data<uint16_t>(), into.error());
        default:
            return device.build_input_stream_f32(config, into.data<float>(), into.error());
    }
}

std::string default_source() {
    auto out = pactl("get-default-source");
    return out.substr(0, out.find('\n'));
}

TEST(PulseMicrophone, TheDefaultSourceIsTheDeviceWithItsOwnConfiguration) {
    auto host = platform::pulse::make_audio_host();
    EXPECT_EQ(host->name(), "pulse");
    auto device = host->default_input_device();
    ASSERT_TRUE(device);
    const json source = listed("sources", default_source());
    ASSERT_TRUE(source.is_object()) << default_source();
    EXPECT_EQ(device->name(), source.value("description", ""));
    auto config = device->default_input_config();
    ASSERT_TRUE(config) << config.error();
    // "s16le 1ch 48000Hz"
    const std::string spec = source.value("sample_specification", "");
    EXPECT_EQ(spec.substr(spec.find(' ') + 1),
              std::to_string(config->channels) + "ch " + std::to_string(config->sample_rate) + "Hz");
    EXPECT_EQ(config->format, SampleFormat::F32);
}

TEST(PulseMicrophone, AToneIntoTheFeedArrivesAtItsFrequencyInEverySampleFormat) {
    tw::testing::ScratchDir dir("pulse");
    Tone tone(dir, "mic_feed", 440, 0.5);
    auto device = platform::pulse::make_audio_host()->default_input_device();
    ASSERT_TRUE(device);
    auto defaults = device->default_input_config();
    ASSERT_TRUE(defaults);
    for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
        SCOPED_TRACE(std::string(platform::sample_format_name(format)));
        // A stereo stream of the mono source as well: the server spreads it over both channels.
        for (uint16_t channels : {defaults->channels, uint16_t{2}}) {
            Collected got;
            auto stream = build(*device, format, {channels, defaults->sample_rate, format}, got);
            ASSERT_TRUE(stream) << stream.error();
            ASSERT_TRUE((*stream)->play());
            const size_t half_second = size_t{defaults->sample_rate} * channels / 2;
            ASSERT_TRUE(eventually([&] { return got.count() >= 2 * half_second; }));
            stream->reset();  // no callback runs from here on
            std::vector<float> first;
            for (size_t i = 0; auto v : got.last(half_second))
                if (i++ % channels == 0) first.push_back(v);
            EXPECT_NEAR(amplitude_at(first, 440, defaults->sample_rate), 0.5, 0.05);
            EXPECT_LT(amplitude_at(first, 1000, defaults->sample_rate), 0.02);
            EXPECT_FALSE(got.on_caller_thread);
            EXPECT_TRUE(got.error_list().empty());
        }
    }
}

TEST(PulseMicrophone, TheDictationLevelFollowsTheSoundAndTheMicrophoneTestPasses) {
    auto host = platform::pulse::make_audio_host();
    EXPECT_TRUE(dictate::test_microphone(*host));

    tw::testing::ScratchDir dir("pulse");
    auto tone = std::make_unique<Tone>(dir, "mic_feed", 300, 0.5);
    ASSERT_TRUE(dictate::start_capture(*host));
    // A sine of amplitude 0.5 has an RMS of about 0.354.
    EXPECT_TRUE(eventually([] { return dictate::dictate_current_rms() > 0.3f; }))
        << dictate::dictate_current_rms();
    ASSERT_TRUE(dictate::stop_capture());

    tone.reset();
    ASSERT_TRUE(dictate::start_capture(*host));
    auto captured = [] {
        auto s = dictate::capture_state().lock();
        return s ? (*s)->samples.size() : 0;
    };
    // Half a second of silence counted (what the tone left in the server's buffers may come first).
    EXPECT_TRUE(eventually([&] { return captured() >= 24000 && dictate::dictate_current_rms() < 0.001f; }))
        << captured() << " samples, level " << dictate::dictate_current_rms();
    ASSERT_TRUE(dictate::stop_capture());
}

TEST(PulseMicrophone, AStreamTheServerCannotTakeIsRefused) {
    auto device = platform::pulse::make_audio_host()->default_input_device();
    ASSERT_TRUE(device);
    Collected got;
    for (StreamConfig config :
         {StreamConfig{0, 48000, SampleFormat::F32}, StreamConfig{1, 0, SampleFormat::F32},
          StreamConfig{300, 48000, SampleFormat::F32}, StreamConfig{1, 10'000'000, SampleFormat::F32}}) {
        SCOPED_TRACE(std::to_string(config.channels) + " ch " + std::to_string(config.sample_rate) + " Hz");
        for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
            auto stream = build(*device, format, config, got);
            ASSERT_FALSE(stream);
            EXPECT_EQ(stream.error(), platform::kStreamConfigUnsupported);
        }
    }
}

// The first two channels of packets read through the loopback objects until `frames` frames arrived.
std::vector<recording::StereoFrame> capture_loopback(platform::AudioCaptureClient& capture,
                                                     const recording::CaptureFormat& format, size_t frames) {
    std::vector<recording::StereoFrame> out, packet;
    eventually([&] {
        for (;;) {
            auto size = capture.next_packet_size();
            EXPECT_TRUE(size) << size.error();
            if (!size || *size == 0) break;
            auto p = capture.get_buffer();
            EXPECT_TRUE(p) << p.error();
            if (!p) break;
            recording::packet_to_stereo(format, p->data, p->frames, p->flags, packet);
            out.insert(out.end(), packet.begin(), packet.end());
            EXPECT_TRUE(capture.release_buffer(p->frames));
        }
        return out.size() >= frames;
    });
    return out;
}

std::vector<float> left_of(const std::vector<recording::StereoFrame>& frames, size_t last) {
    std::vector<float> out;
    for (size_t i = frames.size() - std::min(last, frames.size()); i < frames.size(); ++i)
        out.push_back(frames[i].left);
    return out;
}

struct LoopbackRig {
    std::unique_ptr<platform::AudioDeviceEnumerator> enumerator;
    std::unique_ptr<platform::RenderEndpoint> endpoint;
    std::unique_ptr<platform::AudioClient> client;
    platform::WaveFormat mix;

    explicit LoopbackRig(platform::LoopbackAudio& loopback) {
        enumerator = loopback.create_device_enumerator().value();
        auto e = enumerator->default_render_endpoint();
        EXPECT_TRUE(e) << e.error();
        if (!e) return;
        endpoint = std::move(*e);
        client = endpoint->activate_audio_client().value();
        mix = *client->mix_format();
    }
    platform::LoopbackResult<void> initialize() {
        return client->initialize(platform::ShareMode::Shared, platform::kStreamFlagLoopback, 10'000'000, 0,
                                  mix);
    }
};

TEST(PulseLoopback, AToneToTheDefaultSinkIsCapturedInTheMixFormat) {
    tw::testing::ScratchDir dir("pulse");
    Tone tone(dir, "", 660, 0.4);
    LoopbackRig rig(*platform::pulse::make_loopback());
    ASSERT_TRUE(rig.client);

    const json sink = listed("sinks", "speakers");
    const std::string spec = sink.value("sample_specification", "");  // "s16le 2ch 48000Hz"
    EXPECT_EQ(spec.substr(spec.find(' ') + 1),
              std::to_string(rig.mix.channels) + "ch " + std::to_string(rig.mix.samples_per_sec) + "Hz");
    EXPECT_EQ(rig.mix.format_tag, platform::kWaveFormatExtensible);
    EXPECT_EQ(rig.mix.sub_format, platform::kSubtypeIeeeFloat);
    EXPECT_EQ(rig.mix.block_align, 4 * rig.mix.channels);
    EXPECT_EQ(rig.mix.avg_bytes_per_sec, rig.mix.samples_per_sec * rig.mix.block_align);
    EXPECT_EQ(rig.mix.channel_mask, 0x3u);  // front left, front right
    const recording::CaptureFormat format = recording::capture_format_of(rig.mix);
    EXPECT_EQ(format.samples, recording::CaptureSamples::Float32);

    ASSERT_TRUE(rig.initialize());
    auto capture = rig.client->capture_client();
    ASSERT_TRUE(capture);
    ASSERT_TRUE(rig.client->start());
    const auto frames = capture_loopback(**capture, format, rig.mix.samples_per_sec);
    ASSERT_GE(frames.size(), rig.mix.samples_per_sec);
    const auto left = left_of(frames, rig.mix.samples_per_sec / 2);
    EXPECT_NEAR(amplitude_at(left, 660, rig.mix.samples_per_sec), 0.4, 0.04);
    EXPECT_LT(amplitude_at(left, 440, rig.mix.samples_per_sec), 0.02);
    EXPECT_TRUE(rig.client->stop());
}

TEST(PulseLoopback, CallsOutOfOrderAreRefusedWithTheirCauses) {
    auto loopback = platform::pulse::make_loopback();
    {
        LoopbackRig rig(*loopback);
        ASSERT_TRUE(rig.client);
        EXPECT_EQ(rig.client->capture_client().cause(), platform::LoopbackFailure::OutOfOrder);
        EXPECT_EQ(rig.client->start().cause(), platform::LoopbackFailure::OutOfOrder);
        EXPECT_EQ(rig.client
                      ->initialize(platform::ShareMode::Exclusive, platform::kStreamFlagLoopback, 10'000'000,
                                   0, rig.mix)
                      .cause(),
                  platform::LoopbackFailure::BadRequest);
        EXPECT_EQ(rig.client->initialize(platform::ShareMode::Shared, 0, 10'000'000, 0, rig.mix).cause(),
                  platform::LoopbackFailure::BadRequest);
        platform::WaveFormat pcm = rig.mix;
        pcm.sub_format = platform::kSubtypePcm;
        EXPECT_EQ(
            rig.client
                ->initialize(platform::ShareMode::Shared, platform::kStreamFlagLoopback, 10'000'000, 0, pcm)
                .cause(),
            platform::LoopbackFailure::FormatRefused);
        ASSERT_TRUE(rig.initialize());
        EXPECT_EQ(rig.initialize().cause(), platform::LoopbackFailure::OutOfOrder);
        auto capture = rig.client->capture_client().value();
        ASSERT_TRUE(rig.client->start());
        EXPECT_EQ(rig.client->start().cause(), platform::LoopbackFailure::OutOfOrder);
        ASSERT_TRUE(eventually([&] {
            auto n = capture->next_packet_size();
            return n && *n > 0;
        }));
        auto packet = capture->get_buffer();
        ASSERT_TRUE(packet);
        EXPECT_EQ(capture->get_buffer().cause(), platform::LoopbackFailure::OutOfOrder);
        EXPECT_EQ(capture->release_buffer(packet->frames + 1).cause(), platform::LoopbackFailure::BadRequest);
        EXPECT_TRUE(capture->release_buffer(packet->frames));
        EXPECT_EQ(capture->release_buffer(1).cause(), platform::LoopbackFailure::OutOfOrder);
        EXPECT_TRUE(rig.client->stop());
        EXPECT_TRUE(rig.client->start());
    }
}

TEST(PulseRecorder, ASystemAudioRecordingHoldsTheTonePlayed) {
    tw::testing::ScratchDir dir("pulse");
    Tone tone(dir, "speakers", 550, 0.4);
    recording::SystemAudioRecorder recorder;
    auto path = recorder.start(
        dir.path, std::chrono::system_clock::now(),
        {platform::pulse::make_loopback(), platform::pulse::make_audio_host(), nullptr, std::nullopt});
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(eventually([&] {
        auto s = recorder.status();
        return s && s->audio_level > 0.1f;
    }));
    // A second of sound written (16-bit stereo at 48 kHz after the 44-byte header).
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        return fs::file_size(*path, ec) > 44 + 48000 * 4 && !ec;
    }));
    auto stopped = recorder.stop();
    ASSERT_TRUE(stopped) << stopped.error();

    recording::WavSpec spec;
    const auto samples = tw::testing::read_wav_samples(*path, &spec);
    EXPECT_EQ(spec.channels, 2);
    EXPECT_EQ(spec.sample_rate, 48000u);
    ASSERT_GE(samples.size(), size_t{48000} * 2);
    std::vector<float> left;
    for (size_t i = samples.size() - 48000; i < samples.size(); i += 2) left.push_back(samples[i] / 32767.0f);
    EXPECT_NEAR(amplitude_at(left, 550, 48000), 0.4, 0.04);
}

// Each of these tests changes the server: it runs in a server of its own (a ctest entry of its own).

TEST(PulseGone, ASourceUnloadedWhileStreamingReachesTheErrorCallback) {
    auto device = platform::pulse::make_audio_host()->default_input_device();
    ASSERT_TRUE(device);
    auto config = device->default_input_config();
    ASSERT_TRUE(config);
    Collected got;
    auto stream = device->build_input_stream_f32(*config, got.data<float>(), got.error());
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(eventually([&] { return got.count() > 4800; }));

    pactl("unload-module module-remap-source");
    ASSERT_TRUE(eventually([&] { return !got.error_list().empty(); }));
    EXPECT_EQ(got.error_list(), std::vector<std::string>{platform::kDeviceGone});
    EXPECT_EQ((*stream)->play().error(), platform::kStreamDeviceGone);
    EXPECT_EQ(device->default_input_config().error(), platform::kDeviceGone);
    EXPECT_EQ(device->build_input_stream_i16(*config, got.data<int16_t>(), got.error()).error(),
              platform::kDeviceGone);
    stream->reset();
    EXPECT_EQ(got.error_list().size(), 1u);
}

TEST(PulseGone, ASinkUnloadedWhileCapturingInvalidatesThePacketCalls) {
    LoopbackRig rig(*platform::pulse::make_loopback());
    ASSERT_TRUE(rig.client);
    ASSERT_TRUE(rig.initialize());
    auto capture = rig.client->capture_client().value();
    ASSERT_TRUE(rig.client->start());
    ASSERT_TRUE(eventually([&] {
        auto n = capture->next_packet_size();
        return n && *n > 0;
    }));

    pactl("unload-module " + std::to_string(listed("sinks", "speakers").value("owner_module", -1)));
    ASSERT_TRUE(eventually([&] { return !capture->next_packet_size(); }));
    // Every call says the device is gone, and names it.
    auto gone = capture->next_packet_size();
    EXPECT_EQ(gone.cause(), platform::LoopbackFailure::DeviceGone);
    EXPECT_NE(gone.error().find("is no longer available"), std::string::npos) << gone.error();
    EXPECT_EQ(capture->get_buffer().error(), gone.error());
    EXPECT_EQ(capture->release_buffer(0).error(), gone.error());
    EXPECT_EQ(rig.client->start().error(), gone.error());
}

TEST(PulseGone, WithoutDevicesThereIsNoMicrophoneAndNoOutput) {
    auto host = platform::pulse::make_audio_host();
    auto found_before = host->default_input_device();
    ASSERT_TRUE(found_before);
    pactl("unload-module module-remap-source");
    pactl("unload-module module-null-sink");
    ASSERT_TRUE(eventually([&] { return !host->default_input_device(); }));
    // A device found before its source went away no longer answers with the source's configuration.
    EXPECT_EQ(found_before->default_input_config().error(), platform::kDeviceGone);
    EXPECT_EQ(dictate::test_microphone(*host).error(), "No input device available");
    EXPECT_EQ(dictate::start_capture(*host).error(), "No input device available");

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> level{0};
    tw::testing::ScratchDir dir("pulse");
    auto ran =
        recording::run_loopback_capture(*platform::pulse::make_loopback(), dir.path / "out.wav", stop, level);
    EXPECT_EQ(ran.error(), "the sound server has no default output device; choose one in the sound settings");
}

// Without a server, and with one that starts (and restarts) after the objects were made.
TEST(PulseServer, NoServerIsNoDeviceAndALateServerServesTheNextStream) {
    tw::testing::ScratchDir dir("pulse");
    const std::string socket = (dir.path / "native").string();
    auto host = platform::pulse::make_audio_host("unix:" + socket);
    auto loopback = platform::pulse::make_loopback("unix:" + socket);

    EXPECT_FALSE(host->default_input_device());
    EXPECT_EQ(dictate::test_microphone(*host).error(), "No input device available");
    EXPECT_EQ(dictate::start_capture(*host).error(), "No input device available");
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> level{0};
    EXPECT_EQ(recording::run_loopback_capture(*loopback, dir.path / "out.wav", stop, level).error(),
              "no sound server answers (Connection refused); start PulseAudio, or PipeWire with its PulseAudio "
              "server, and try again");

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "started late" : "restarted");
        // A second server of the session: off its bus, where the session's own server holds the name.
        Spawned server({"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir.path / "no-bus").string(),
                        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                        "--log-target=file:" + (dir.path / "server.log").string(), "-L",
                        "module-native-protocol-unix socket=" + socket, "-L",
                        "module-null-sink sink_name=late rate=44100",
                        // Its microphone: a monitor alone is never one.
                        "-L", "module-remap-source source_name=late_mic master=late.monitor"});
        ASSERT_TRUE(server.started());
        ASSERT_TRUE(eventually([&] { return host->default_input_device() != nullptr; }));
        auto device = host->default_input_device();
        auto config = device->default_input_config();
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->sample_rate, 44100u);
        EXPECT_TRUE(dictate::test_microphone(*host));
        LoopbackRig rig(*loopback);
        ASSERT_TRUE(rig.client);
        EXPECT_EQ(rig.mix.samples_per_sec, 44100u);
        EXPECT_TRUE(rig.initialize());
        server.end();
        EXPECT_TRUE(eventually([&] { return !host->default_input_device(); }));
    }
}

}  // namespace
