// The MP4 encoder on FFmpeg's libraries.
#pragma once

#include "platform/encoder.hpp"

namespace tw::platform {

class FfmpegEncoderFactory : public EncoderFactory {
public:
    Result<std::unique_ptr<MediaEncoder>> create(const VideoSettings& video, const AudioSettings& audio,
                                                 ContainerFormat container,
                                                 const std::filesystem::path& path) override;
};

}  // namespace tw::platform
