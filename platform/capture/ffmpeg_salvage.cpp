// The MP4 encoder after a write that the file refused: the failure's text with the system's reason, and the file
// cut back to its whole fragments for the recording to keep.
#include "capture/ffmpeg_encoder_internal.hpp"

namespace tw::platform::ffmpeg {

Error FfmpegEncoder::muxer_failure(int rc, const char* what) {
    if (fmt_->pb && fmt_->pb->error < 0) {
        write_reason_pending_ = os_reason(fmt_->pb->error);
        return err(io_error(fmt_->pb->error));
    }
    return err(api_error(what, rc));
}

void FfmpegEncoder::salvage(const std::string& reason) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lk(mutex_);
        write_reason_ = reason;
        listener = std::move(listener_);
    }
    if (listener) listener(reason);
    if (fmt_->pb) avio_closep(&fmt_->pb);
    if (lock_) (void)repair_fragmented_mp4(path_, *lock_);
    stop_syncer();
    lock_.reset();
}

}  // namespace tw::platform::ffmpeg
