// The MP4 encoder's frames on their way in: each one checked, stamped and copied into its place in the queue, or
// dropped (and the drops logged) when the encoder is behind.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/log.hpp"
#include "capture/ffmpeg_encoder_internal.hpp"

namespace tw::platform::ffmpeg {

namespace {

int64_t to_video_ticks(int64_t time_100ns) { return av_rescale(time_100ns, kVideoTimeScale, 10'000'000); }

}  // namespace

Result<void> FfmpegEncoder::send_frame(const CaptureFrame& frame) {
    if (auto r = check_video(); !r) return r;
    if (frame.format() != PixelFormat::Bgra8)
        return err(std::string(kUnsupportedColorFormatPrefix) +
                   std::to_string(static_cast<uint32_t>(frame.format())));
    auto slot = reserve(frame.system_relative_time());
    if (!slot) return {};
    SurfaceView s = frame.surface();
    auto& buf = slot->bgra;
    const size_t out_pitch = size_t{video_.width} * 4;
    const uint32_t rows = std::min(s.height, video_.height);
    const size_t row_bytes = size_t{std::min(s.width, video_.width)} * 4;
    const bool exact = s.width == video_.width && s.height == video_.height;
    if (!exact) fill_black(buf);
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(buf.data() + r * out_pitch, s.data + size_t{r} * s.row_pitch, row_bytes);
    slot->bottom_up = false;
    push(std::move(*slot));
    return {};
}

Result<void> FfmpegEncoder::send_frame_buffer(std::span<const std::byte> bgra_bottom_up,
                                              std::optional<int64_t> time_100ns) {
    if (auto r = check_video(); !r) return r;
    size_t need = size_t{video_.width} * video_.height * 4;
    if (bgra_bottom_up.size() != need)
        return err(std::string(kSendFrameErrorPrefix) + "a buffer of " + std::to_string(bgra_bottom_up.size()) +
                   " bytes does not fill a " + std::to_string(video_.width) + " x " +
                   std::to_string(video_.height) + " picture");
    auto slot = reserve(time_100ns);
    if (!slot) return {};
    std::memcpy(slot->bgra.data(), bgra_bottom_up.data(), need);
    slot->bottom_up = true;
    push(std::move(*slot));
    return {};
}

Result<void> FfmpegEncoder::check_video() {
    if (!video_.enabled) return err(kVideoEncodingDisabled);
    std::lock_guard lk(mutex_);
    if (failure_) return err(std::string(kSendFrameErrorPrefix) + *failure_);
    if (ending_) return err(std::string(kSendFrameErrorPrefix) + "the encoder has finished");
    return {};
}

std::optional<Picture> FfmpegEncoder::reserve(std::optional<int64_t> time_100ns) {
    std::unique_lock lk(mutex_);
    // A frame that comes while the encoder finishes goes nowhere.
    if (ending_) return std::nullopt;
    last_frame_ = Steady::now();
    if (!admission_.admit(waiting_)) {
        dropped(lk);
        return std::nullopt;
    }
    // Times count from the first frame; a frame without a time takes the last good one, and a time that is
    // not later than the one before moves one tick past it, so times never go backwards.
    int64_t ticks = last_ticks_;
    if (time_100ns) {
        if (!first_time_) first_time_ = *time_100ns;
        ticks = to_video_ticks(*time_100ns - *first_time_);
    }
    if (ticks <= last_ticks_) ticks = last_ticks_ + 1;
    last_ticks_ = ticks;
    ++waiting_;
    ++reserved_;
    ++stats_.frames_accepted;
    Picture picture;
    picture.pts = ticks;
    if (!bgra_pool_.empty()) {
        picture.bgra = std::move(bgra_pool_.back());
        bgra_pool_.pop_back();
    }
    lk.unlock();
    picture.bgra.resize(size_t{video_.width} * video_.height * 4);
    return picture;
}

void FfmpegEncoder::dropped(std::unique_lock<std::mutex>& lk) {
    ++stats_.frames_dropped;
    ++drops_unlogged_;
    const auto now = Steady::now();
    if (last_drop_line_ && now - *last_drop_line_ < std::chrono::seconds(1)) return;
    last_drop_line_ = now;
    const std::string line = drop_line();
    lk.unlock();
    log_line("[encoder]", line);
}

std::string FfmpegEncoder::drop_line() {
    const uint64_t n = std::exchange(drops_unlogged_, 0);
    return "the encoder is behind: " + std::to_string(n) + (n == 1 ? " frame" : " frames") + " dropped (" +
           std::to_string(stats_.frames_dropped) + " so far)";
}

void FfmpegEncoder::push(Picture picture) {
    {
        std::lock_guard lk(mutex_);
        --reserved_;
        pictures_.push_back(std::move(picture));
    }
    cv_.notify_all();
}

void FfmpegEncoder::fill_black(std::vector<std::byte>& buf) {
    for (size_t i = 0; i < buf.size(); i += 4) {
        buf[i] = buf[i + 1] = buf[i + 2] = std::byte{0};
        buf[i + 3] = std::byte{255};
    }
}

}  // namespace tw::platform::ffmpeg
