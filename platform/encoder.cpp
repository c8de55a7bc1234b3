#include <algorithm>

#include "platform/encoder.hpp"

namespace tw::platform {

uint32_t screen_video_bit_rate(uint32_t width, uint32_t height) {
    uint64_t rate = uint64_t{width} * uint64_t{height} * 3;
    return static_cast<uint32_t>(std::clamp<uint64_t>(rate, 1'500'000, 12'000'000));
}

VideoSettings screen_video_settings(uint32_t width, uint32_t height) {
    VideoSettings v;
    v.bit_rate = screen_video_bit_rate(width, height);
    v.width = width;
    v.height = height;
    return v;
}

AudioSettings screen_audio_settings(bool microphone_usable, uint32_t microphone_rate) {
    AudioSettings a;
    a.sample_rate = microphone_usable ? microphone_rate : 48'000;
    a.enabled = microphone_usable;
    return a;
}

}  // namespace tw::platform
