#include "capture/ffmpeg_encoder.hpp"

namespace tw::platform {

Result<std::unique_ptr<MediaEncoder>> FfmpegEncoderFactory::create(const VideoSettings&, const AudioSettings&,
                                                                   ContainerFormat, const std::filesystem::path&) {
    return err(std::string(kEncoderApiErrorPrefix) + "not available");
}

}  // namespace tw::platform
