// The MP4 encoder on FFmpeg's libraries: libx264 through libavcodec for H.264, libavcodec's own AAC encoder,
// libavformat's MPEG-4 muxer, libswscale for BGRA to yuv420p and libswresample for 16-bit to float planes.
#pragma once

#include <cstddef>
#include <string>

#include "platform/encoder.hpp"

namespace tw::platform {

struct EncoderOptions {
    // The H.264 preset: the fastest that still keeps quality, so 1920 x 1080 at 30 fps encodes in real time on
    // two cores (docs/ARCHITECTURE.md, "Screen capture and encoding").
    std::string preset = "veryfast";
    // What the frames waiting for the encoding thread may hold together; the queue takes at least 2 and at most
    // 16 frames.
    size_t queue_bytes = size_t{96} << 20;
};

class FfmpegEncoderFactory : public EncoderFactory {
public:
    explicit FfmpegEncoderFactory(EncoderOptions options = {});
    Result<std::unique_ptr<MediaEncoder>> create(const VideoSettings& video, const AudioSettings& audio,
                                                 ContainerFormat container,
                                                 const std::filesystem::path& path) override;

private:
    EncoderOptions options_;
};

}  // namespace tw::platform
