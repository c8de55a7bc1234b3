#include "dictate/mic_test.hpp"

#include <memory>
#include <span>
#include <thread>

#include "base/log.hpp"

namespace tw::dictate {

void on_test_mic_error(const std::string& description) {
    log_line("[dictate/test_mic]", "stream error: " + description);
}

Result<void> test_microphone(platform::AudioHost& audio) {
    std::shared_ptr<platform::InputDevice> device = audio.default_input_device();
    if (!device) return err("No input device available");
    auto defaults = device->default_input_config();
    if (!defaults) return err("Failed to get input config: " + defaults.error());
    // The stream always takes floats, whatever the device's own sample format; no sample is looked at.
    platform::StreamConfig config{defaults->channels, defaults->sample_rate, platform::SampleFormat::F32};
    auto stream = device->build_input_stream_f32(
        config, [](std::span<const float>) {}, on_test_mic_error);
    if (!stream) return err("Failed to build test stream: " + stream.error());
    if (auto played = (*stream)->play(); !played) return err("Failed to play test stream: " + played.error());
    std::this_thread::sleep_for(kMicTestPlay);
    stream->reset();  // the stream goes first, then the device
    device.reset();
    return {};
}

}  // namespace tw::dictate
