#include "capture/ffmpeg_encoder.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/os_error.hpp"
#include "capture/ffmpeg_encoder_internal.hpp"

namespace tw::platform::ffmpeg {

namespace {

std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Pictures converted ahead of the H.264 encoder: enough that it never waits for the conversion, few enough that
// frames wait before the conversion, where the admission sees them.
constexpr size_t kConvertedAhead = 2;

}  // namespace

std::string api_error(const std::string& what, int code) {
    return std::string(kEncoderApiErrorPrefix) + what + ": " + av_text(code);
}

std::string os_reason(int code) {
    return os_error_text(code < 0 ? -code : code);
}

std::string io_error(int code) {
    return std::string(kEncoderIoErrorPrefix) + os_reason(code);
}

FfmpegEncoder::FfmpegEncoder(const VideoSettings& video, const AudioSettings& audio, EncoderOptions options)
    : video_(video), audio_(audio), options_(std::move(options)), admission_(1, 1) {
    const size_t frame_bytes = size_t{video.width} * video.height * 4;
    const size_t fit = frame_bytes ? options_.queue_bytes / frame_bytes : options_.queue_frames;
    const size_t limit = std::max<size_t>(2, std::min(fit, options_.queue_frames));
    admission_ = FrameAdmission(limit / 2, limit);
}

FfmpegEncoder::~FfmpegEncoder() {
    {
        std::lock_guard lk(mutex_);
        abandon_ = true;
    }
    cv_.notify_all();
    for (std::thread* t : {&converter_, &encoder_, &muxer_})
        if (t->joinable()) t->join();
    stop_syncer();
    release();
}

Result<void> FfmpegEncoder::open(const std::filesystem::path& path) {
    path_ = path;
    // The lock is taken before anything is written: the repair of unfinished recordings passes the file
    // by.
    auto locked = LockedFile::create(path);
    if (!locked)
        return err(std::string(kEncoderIoErrorPrefix) + "could not create " + path.string() + ": " +
                   locked.error());
    lock_ = std::move(*locked);
    int rc = avformat_alloc_output_context2(&fmt_, nullptr, "mp4", path.string().c_str());
    if (rc < 0 || !fmt_) return err(api_error("MPEG-4 muxer", rc));
    if (auto r = open_video(); !r) return r;
    if (audio_.enabled)
        if (auto r = open_audio(); !r) return r;
    rc = avio_open(&fmt_->pb, path.string().c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return err(io_error(rc));
    // Fragmented while it is written: a sample-less moov first, then each fragment (cut at a keyframe or
    // after `fragment` at the latest) goes to the file as it is cut, so that a process that dies leaves a
    // file that plays up to its last whole fragment. `finish` makes an ordinary MP4 of it.
    // A track that has nothing to give (a window that shows no frames) holds the other one back no longer
    // than a fragment or two, so that what the other brings still reaches the file.
    fmt_->max_interleave_delta = 2 * options_.fragment.count();
    // Each fragment goes to the file at once, not when the I/O buffer happens to fill.
    fmt_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    AVDictionary* muxer = nullptr;
    av_dict_set(&muxer, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof", 0);
    av_dict_set_int(&muxer, "frag_duration", options_.fragment.count(), 0);
    rc = avformat_write_header(fmt_, &muxer);
    av_dict_free(&muxer);
    if (rc < 0)
        return err(fmt_->pb->error < 0 ? io_error(fmt_->pb->error) : api_error("MPEG-4 header", rc));
    avio_flush(fmt_->pb);
    if (fmt_->pb->error < 0) return err(io_error(fmt_->pb->error));
    packet_ = av_packet_alloc();
    audio_packet_ = av_packet_alloc();
    if (!packet_ || !audio_packet_) return err(api_error("video packet", AVERROR(ENOMEM)));
    for (size_t i = 0; i <= kConvertedAhead; ++i) {
        AVFrame* f = av_frame_alloc();
        if (!f) return err(api_error("video frame", AVERROR(ENOMEM)));
        yuv_frames_.push_back(f);
        f->format = AV_PIX_FMT_YUV420P;
        f->width = venc_->width;
        f->height = venc_->height;
        rc = av_frame_get_buffer(f, 0);
        if (rc < 0) return err(api_error("video frame", rc));
        yuv_free_.push_back(f);
    }
    converter_ = std::thread([this] { convert_loop(); });
    encoder_ = std::thread([this] { encode_loop(); });
    muxer_ = std::thread([this] { mux_loop(); });
    // What was written reaches the disk every second, so that a power cut loses no more than a crash.
    syncer_ = std::thread([this, fd = lock_->fd()] {
        std::unique_lock lk(sync_mutex_);
        while (!sync_cv_.wait_for(lk, std::chrono::seconds(1), [&] { return sync_stop_; })) {
            lk.unlock();
            ::fdatasync(fd);
            lk.lock();
        }
    });
    return {};
}

Result<void> FfmpegEncoder::finish() {
    {
        std::lock_guard lk(mutex_);
        if (ending_) return err(std::string(kEncoderApiErrorPrefix) + "the encoder has finished already");
        ending_ = true;
    }
    cv_.notify_all();
    for (std::thread* t : {&converter_, &encoder_, &muxer_})
        if (t->joinable()) t->join();
    std::lock_guard lk(mutex_);
    if (failure_) return err(*failure_);
    return {};
}

EncoderStats FfmpegEncoder::stats() const {
    std::lock_guard lk(mutex_);
    EncoderStats s = stats_;
    s.queued = waiting_;
    s.queue_capacity = admission_.keep_all();
    s.queue_limit = admission_.limit();
    return s;
}

void FfmpegEncoder::on_write_failure(std::function<void(const std::string&)> listener) {
    std::unique_lock lk(mutex_);
    if (!write_reason_) {
        listener_ = std::move(listener);
        return;
    }
    const std::string reason = *write_reason_;
    lk.unlock();
    if (listener) listener(reason);
}

void FfmpegEncoder::release() {
    sws_freeContext(sws_);
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
    for (AVFrame*& f : yuv_frames_) av_frame_free(&f);
    av_frame_free(&aframe_);
    av_frame_free(&convert_);
    av_frame_free(&source_);
    av_packet_free(&packet_);
    av_packet_free(&audio_packet_);
    avcodec_free_context(&venc_);
    avcodec_free_context(&aenc_);
    if (fmt_) {
        if (fmt_->pb) avio_closep(&fmt_->pb);
        avformat_free_context(fmt_);
        fmt_ = nullptr;
    }
}

void FfmpegEncoder::fail(const std::string& text) {
    if (!failure_) failure_ = text;
}

void FfmpegEncoder::stop_syncer() {
    {
        std::lock_guard lk(sync_mutex_);
        sync_stop_ = true;
    }
    sync_cv_.notify_all();
    if (syncer_.joinable()) syncer_.join();
}

}  // namespace tw::platform::ffmpeg

namespace tw::platform {

FfmpegEncoderFactory::FfmpegEncoderFactory(EncoderOptions options) : options_(std::move(options)) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

Result<std::unique_ptr<MediaEncoder>> FfmpegEncoderFactory::create(const VideoSettings& video,
                                                                   const AudioSettings& audio,
                                                                   ContainerFormat, const std::filesystem::path& path) {
    auto encoder = std::make_unique<ffmpeg::FfmpegEncoder>(video, audio, options_);
    if (auto r = encoder->open(path); !r) return std::move(r).take_error();
    return std::unique_ptr<MediaEncoder>(std::move(encoder));
}

Result<RepairOutcome> FfmpegEncoderFactory::repair_unfinished(const std::filesystem::path& path) {
    auto file = LockedFile::open_unless_locked(path);
    if (!file) return err("could not open " + path.string() + ": " + file.error());
    if (!*file) return RepairOutcome{};  // being written, or not a regular file
    return repair_fragmented_mp4(path, **file);
}

}  // namespace tw::platform
