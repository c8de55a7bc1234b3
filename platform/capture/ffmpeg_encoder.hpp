// The MP4 encoder on FFmpeg's libraries: libx264 through libavcodec for H.264, libavcodec's own AAC encoder,
// libavformat's MPEG-4 muxer, libswscale for BGRA to yuv420p and libswresample for 16-bit to float planes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/encoder.hpp"

namespace tw::platform {

struct EncoderOptions {
    // x264's preset, tune and own options ("key=value:key=value"): chosen by measurement on busy screen
    // content for the quality they give at the bit-rate rule while 1920 x 1080 at 30 fps keeps real time on
    // two cores with room to spare (bench/README.md, the screen encoder's figures;
    // bench/screen_encoder_bench.cpp).
    std::string preset = "veryfast";
    std::string tune;
    // Without B-frames: on screen content they cost quality and CPU at these settings, and they would delay
    // the video's decoding times behind its presentation times. A lookahead of 6 frames instead of the
    // preset's 10: with the frame threads the encoder holds lookahead + threads + 1 frames, and what it holds
    // is what a process that dies loses (0.2 dB less on busy content, still above ffmpeg's own "veryfast").
    std::string x264_params = "bframes=0:rc-lookahead=6";
    // The H.264 encoder's frame threads; 0: one and a half times the CPUs the process may run on, from 2 to 4
    // (each holds one frame more inside the encoder, which a process that dies loses).
    int threads = 0;
    // The longest distance between two keyframes.
    double keyframe_seconds = 2.0;
    // The longest fragment of the file while it is written: with the encoder's own delay, what a process that
    // dies loses at most.
    std::chrono::microseconds fragment{250'000};
    // libswscale's flags for the conversion from BGRA to yuv420p, as its "sws_flags" option reads them.
    std::string scale_flags = "bilinear";
    // The most frames that wait for the conversion and the H.264 encoder (at least 2), and what they may hold
    // together: once half of them wait, the encoder keeps a share of the frames that shrinks as the queue
    // fills, spread evenly (capture/frame_admission.hpp).
    size_t queue_frames = 8;
    size_t queue_bytes = size_t{96} << 20;
    // For tests and benchmarks: every video frame takes at least this long in the encoding thread, as on a
    // computer too busy to encode in real time.
    std::chrono::milliseconds slow_video_frame{0};
};

class FfmpegEncoderFactory : public EncoderFactory {
public:
    explicit FfmpegEncoderFactory(EncoderOptions options = {});
    Result<std::unique_ptr<MediaEncoder>> create(const VideoSettings& video, const AudioSettings& audio,
                                                 ContainerFormat container,
                                                 const std::filesystem::path& path) override;
    Result<RepairOutcome> repair_unfinished(const std::filesystem::path& path) override;

  private:
    EncoderOptions options_;
};

}  // namespace tw::platform
