// The MP4 encoder's muxing thread: the video's packets written as they come, the sound held back for the
// pictures within its bounds, and the file completed (its index, then the remux to an ordinary MP4).
#include <algorithm>
#include <deque>
#include <utility>

#include "base/log.hpp"
#include "capture/ffmpeg_encoder_internal.hpp"

namespace tw::platform::ffmpeg {

namespace {

// How long the muxing thread goes without a video packet, and the recorder without sending a frame, before the
// sound no longer waits for the pictures (a window that shows none): within the 1 s a crash may lose.
constexpr std::chrono::milliseconds kVideoIdle{500};
// The longest the muxing thread holds sound back for pictures that are late.
constexpr std::chrono::milliseconds kSoundHeld{500};

}  // namespace

void FfmpegEncoder::mux_loop() {
    std::unique_lock lk(mutex_);
    std::deque<std::pair<Steady::time_point, std::vector<std::byte>>> held;  // sound waiting for the pictures
    const auto video_seen = [&] { return std::max(last_video_, last_frame_); };  // under mutex_
    Steady::time_point seen = video_seen();
    bool ended = false;  // encoded_all_, as last read under mutex_
    const auto sound_due = [&] {
        if (held.empty()) return false;
        const auto now = Steady::now();
        if (ended || now - seen >= kVideoIdle || now - held.front().first >= kSoundHeld) return true;
        const double sound_at = double(audio_taken_ + audio_offset_) / aenc_->sample_rate;
        return sound_at <= video_end_ + 2.0 * std::chrono::duration<double>(options_.fragment).count();
    };
    for (;;) {
        seen = video_seen();
        ended = encoded_all_;
        if (!sound_due()) {
            const auto ready = [&] { return abandon_ || !mux_queue_.empty() || encoded_all_; };
            if (held.empty())
                cv_.wait(lk, ready);
            else
                cv_.wait_until(lk, std::min(seen + kVideoIdle, held.front().first + kSoundHeld), ready);
            seen = video_seen();
            ended = encoded_all_;
        }
        if (abandon_) return;
        if (mux_queue_.empty() && encoded_all_ && held.empty()) {
            const std::optional<std::string> unlogged =
                drops_unlogged_ ? std::optional(drop_line()) : std::nullopt;
            lk.unlock();
            if (unlogged) log_line("[encoder]", *unlogged);
            complete();
            return;
        }
        std::optional<MuxItem> item;
        if (!mux_queue_.empty()) {
            item = std::move(mux_queue_.front());
            mux_queue_.pop_front();
        }
        const bool failed = failure_.has_value();
        lk.unlock();
        Result<void> r;
        if (item && item->packet) {
            const AVPacket* p = item->packet.get();
            video_end_ = std::max(video_end_, double(p->pts + p->duration) * av_q2d(vstream_->time_base));
            last_video_ = Steady::now();
            if (!failed) r = write_packet(item->packet.get(), "MPEG-4 muxer");
        } else if (item) {
            held.emplace_back(Steady::now(), std::move(item->audio));
        }
        while (r && !failed && sound_due()) {
            audio_taken_ += held.front().second.size() / 4;
            r = encode_audio(held.front().second);
            held.pop_front();
        }
        if (failed) held.clear();
        item.reset();
        if (write_reason_pending_) salvage(*std::exchange(write_reason_pending_, std::nullopt));
        lk.lock();
        if (!r) {
            fail(r.error());
            held.clear();
        }
    }
}

Result<void> FfmpegEncoder::write_packet(AVPacket* packet, const char* what) {
    const int rc = av_interleaved_write_frame(fmt_, packet);
    if (rc < 0) return muxer_failure(rc, what);
    return {};
}

void FfmpegEncoder::complete() {
    auto r = [&]() -> Result<void> {
        {
            std::lock_guard lk(mutex_);
            if (failure_) return err(*failure_);
        }
        if (aenc_) {
            if (auto a = encode_audio_fifo(true); !a) return a;
            int rc = avcodec_send_frame(aenc_, nullptr);
            if (rc < 0) return err(api_error("AAC encoder", rc));
            if (auto d = drain_audio(); !d) return d;
        }
        int rc = av_write_trailer(fmt_);
        if (rc < 0) return muxer_failure(rc, "MPEG-4 index");
        rc = avio_closep(&fmt_->pb);
        if (rc < 0) {
            write_reason_pending_ = os_reason(rc);
            return err(io_error(rc));
        }
        // The ordinary form, with the index at the front, for players and the upload. A remux that finds
        // no room for its copy leaves the recording whole in its fragmented form, which plays as well.
        auto remuxed = remux_to_plain_mp4(path_, nullptr);
        if (!remuxed)
            log_line("[encoder]", path_.string() + " stays a fragmented MP4: " + remuxed.error());
        return {};
    }();
    {
        std::lock_guard lk(mutex_);
        if (!r) fail(r.error());
    }
    if (write_reason_pending_) salvage(*std::exchange(write_reason_pending_, std::nullopt));
    stop_syncer();
    lock_.reset();
}

}  // namespace tw::platform::ffmpeg
