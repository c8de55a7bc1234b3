// The microphone check on the simulated device: the step that fails names itself, the stream asks for floats
// whatever the device's own format, nothing stays open, a stream error is only logged, and a dictation
// capture running at the same time goes on untouched.
#include "dictate/mic_test.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "dictate/capture.hpp"
#include "sim/microphone.hpp"
#include "support/test_app.hpp"

namespace tw::dictate {
namespace {

using platform::SampleFormat;
using platform::sim::MicrophoneSettings;
using platform::sim::SimAudioHost;
using platform::sim::SimMicrophone;

MicrophoneSettings device(uint16_t channels, uint32_t rate, SampleFormat format,
                          std::vector<SampleFormat> stream_formats = {}) {
    MicrophoneSettings s;
    s.config = {channels, rate, format};
    s.stream_formats = std::move(stream_formats);
    return s;
}

TEST(MicTest, EachFailingStepNamesItselfAndLeavesNothingOpen) {
    using platform::kStreamConfigUnsupported;
    using platform::kStreamDeviceGone;
    using platform::kStreamTypeUnsupported;
    struct Case {
        const char* name;
        MicrophoneSettings settings;
        std::function<void(SimMicrophone&)> arrange;
        std::string error;  // empty: the test passes
    } cases[] = {
        {"a silent microphone passes", device(1, 48000, SampleFormat::F32), nullptr, ""},
        {"a 16-bit device that also gives floats, at its own rate and channel count",
         device(2, 44100, SampleFormat::I16, {SampleFormat::I16, SampleFormat::F32}), nullptr, ""},
        {"a 16-bit device that gives no floats", device(1, 48000, SampleFormat::I16), nullptr,
         std::string("Failed to build test stream: ") + kStreamConfigUnsupported},
        {"no device", device(1, 48000, SampleFormat::F32), [](SimMicrophone& m) { m.unplug(); },
         "No input device available"},
        {"no default configuration", device(1, 48000, SampleFormat::F32),
         [](SimMicrophone& m) { m.fail_config(kStreamTypeUnsupported); },
         std::string("Failed to get input config: ") + kStreamTypeUnsupported},
        {"the stream does not start", device(1, 48000, SampleFormat::F32),
         [](SimMicrophone& m) { m.fail_play(kStreamDeviceGone); },
         std::string("Failed to play test stream: ") + kStreamDeviceGone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mic = std::make_shared<SimMicrophone>(c.settings);
        SimAudioHost host(mic);
        if (c.arrange) c.arrange(*mic);
        auto t0 = std::chrono::steady_clock::now();
        auto r = test_microphone(host);
        auto took = std::chrono::steady_clock::now() - t0;
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error();
            EXPECT_GE(took, kMicTestPlay);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_EQ(mic->open_streams(), 0u);
    }
}

// A device whose stream reports an error as soon as it starts.
class ErrorOnPlay : public platform::InputDevice {
  public:
    std::string name() override { return "erring"; }
    Result<platform::StreamConfig> default_input_config() override { return platform::StreamConfig{}; }
    Result<std::unique_ptr<platform::InputStream>> build_input_stream_f32(
        const platform::StreamConfig&, platform::DataCallback<float>, platform::ErrorCallback e) override {
        error = std::move(e);
        return std::unique_ptr<platform::InputStream>(std::make_unique<Stream>(*this));
    }
    Result<std::unique_ptr<platform::InputStream>> build_input_stream_i16(const platform::StreamConfig&,
                                                                          platform::DataCallback<int16_t>,
                                                                          platform::ErrorCallback) override {
        return err("floats only");
    }
    Result<std::unique_ptr<platform::InputStream>> build_input_stream_u16(const platform::StreamConfig&,
                                                                          platform::DataCallback<uint16_t>,
                                                                          platform::ErrorCallback) override {
        return err("floats only");
    }
    struct Stream : platform::InputStream {
        explicit Stream(ErrorOnPlay& d) : device(d) {}
        Result<void> play() override {
            device.error(platform::kStreamDeviceGone);
            return {};
        }
        ErrorOnPlay& device;
    };
    platform::ErrorCallback error;
};

class OneDevice : public platform::AudioHost {
  public:
    explicit OneDevice(std::shared_ptr<platform::InputDevice> d) : device_(std::move(d)) {}
    std::string name() override { return "one"; }
    std::shared_ptr<platform::InputDevice> default_input_device() override { return device_; }

  private:
    std::shared_ptr<platform::InputDevice> device_;
};

TEST(MicTest, AStreamErrorIsOnlyLogged) {
    OneDevice host(std::make_shared<ErrorOnPlay>());
    ::testing::internal::CaptureStderr();
    auto r = test_microphone(host);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(log, std::string("[dictate/test_mic] stream error: ") + platform::kStreamDeviceGone + "\n");
}

TEST(MicTest, ARunningCaptureKeepsItsStreamAndItsSamples) {
    ASSERT_TRUE(stop_capture());
    MicrophoneSettings s = device(1, 16000, SampleFormat::F32);
    s.source = platform::sim::MicSource::tone(440, 0.5);
    s.pacing = platform::sim::Pacing::Manual;
    auto mic = std::make_shared<SimMicrophone>(s);
    SimAudioHost host(mic);
    ASSERT_TRUE(start_capture(host));
    ASSERT_EQ(mic->feed(160), 1u);

    EXPECT_TRUE(test_microphone(host));
    EXPECT_EQ(mic->open_streams(), 1u);
    ASSERT_EQ(mic->feed(160), 1u);
    {
        auto g = capture_state().lock();
        ASSERT_TRUE(g);
        EXPECT_TRUE((*g)->capturing);
        EXPECT_EQ((*g)->samples.size(), 320u);
    }
    EXPECT_TRUE(stop_capture());
}

TEST(MicTest, TheCommandAnswersNullOrTheErrorText) {
    tw::testing::TestApp app;
    EXPECT_EQ(app.call("dictate_test_mic"), (tw::testing::Answer{true, "null"}));
    app.world().audio->microphone()->unplug();
    EXPECT_EQ(app.call("dictate_test_mic"), (tw::testing::Answer{false, R"("No input device available")"}));
}

}  // namespace
}  // namespace tw::dictate
