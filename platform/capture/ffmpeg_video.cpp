// The MP4 encoder's video: the H.264 encoder and the BGRA to yuv420p converter opened, the conversion thread and
// the encoding thread, whose packets go to the muxing thread.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "capture/ffmpeg_encoder_internal.hpp"

extern "C" {
#include <libavutil/opt.h>
}

namespace tw::platform::ffmpeg {

namespace {

// The H.264 encoder's frame threads: half as many again as the CPUs this process may run on, as x264 itself
// would choose, but at least 2 (so that conversion, encoding and muxing overlap on one CPU too) and at most 4:
// every thread holds one frame more inside the encoder, and what is inside it is what a process that dies
// loses.
int h264_threads(int requested) {
    if (requested > 0) return requested;
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cpus <= 0) cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(cpus + cpus / 2, 2, 4);
}

}  // namespace

Result<void> FfmpegEncoder::open_video() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return err(std::string(kEncoderApiErrorPrefix) + "no H.264 encoder (libx264) in libavcodec");
    if (video_.width == 0 || video_.height == 0 || video_.width % 2 || video_.height % 2 ||
        video_.frame_rate == 0)
        return err(std::string(kEncoderApiErrorPrefix) + "the video size " + std::to_string(video_.width) +
                   " x " + std::to_string(video_.height) + " is not a positive even size");
    vstream_ = avformat_new_stream(fmt_, nullptr);
    venc_ = avcodec_alloc_context3(codec);
    if (!vstream_ || !venc_) return err(api_error("H.264 encoder", AVERROR(ENOMEM)));
    venc_->width = static_cast<int>(video_.width);
    venc_->height = static_cast<int>(video_.height);
    venc_->pix_fmt = AV_PIX_FMT_YUV420P;
    venc_->time_base = AVRational{1, kVideoTimeScale};
    venc_->framerate = AVRational{static_cast<int>(video_.frame_rate), 1};
    venc_->sample_aspect_ratio =
        AVRational{static_cast<int>(video_.pixel_aspect_num), static_cast<int>(video_.pixel_aspect_den)};
    venc_->bit_rate = video_.bit_rate;
    // Frame threads: each encodes one frame while the next ones start, so the encoder is bound by the
    // CPUs it has rather than by the time one frame takes.
    venc_->thread_count = h264_threads(options_.threads);
    venc_->thread_type = FF_THREAD_FRAME;
    venc_->gop_size =
        std::max(1, static_cast<int>(std::lround(options_.keyframe_seconds * double(video_.frame_rate))));
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(venc_->priv_data, "preset", options_.preset.c_str(), 0);
    if (!options_.tune.empty()) av_opt_set(venc_->priv_data, "tune", options_.tune.c_str(), 0);
    if (!options_.x264_params.empty())
        av_opt_set(venc_->priv_data, "x264-params", options_.x264_params.c_str(), 0);
    int rc = avcodec_open2(venc_, codec, nullptr);
    if (rc < 0) return err(api_error("H.264 encoder", rc));
    avcodec_parameters_from_context(vstream_->codecpar, venc_);
    vstream_->time_base = venc_->time_base;
    vstream_->sample_aspect_ratio = venc_->sample_aspect_ratio;
    // The conversion has a thread of its own, beside the encoder's: one slice at a time is enough there.
    sws_ = sws_alloc_context();
    if (!sws_) return err(api_error("BGRA to yuv420p converter", AVERROR(ENOMEM)));
    av_opt_set_int(sws_, "srcw", venc_->width, 0);
    av_opt_set_int(sws_, "srch", venc_->height, 0);
    av_opt_set_int(sws_, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(sws_, "dstw", venc_->width, 0);
    av_opt_set_int(sws_, "dsth", venc_->height, 0);
    av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set(sws_, "sws_flags", options_.scale_flags.c_str(), 0);
    av_opt_set_int(sws_, "threads", 1, 0);
    rc = sws_init_context(sws_, nullptr, nullptr);
    if (rc < 0) return err(api_error("BGRA to yuv420p converter", rc));
    source_ = av_frame_alloc();
    if (!source_) return err(api_error("video frame", AVERROR(ENOMEM)));
    return {};
}

void FfmpegEncoder::convert_loop() {
    std::unique_lock lk(mutex_);
    for (;;) {
        cv_.wait(lk, [&] {
            return abandon_ || (!pictures_.empty() && !yuv_free_.empty()) ||
                   (pictures_.empty() && ending_ && reserved_ == 0);
        });
        if (abandon_) return;
        if (pictures_.empty()) {
            converted_all_ = true;
            cv_.notify_all();
            return;
        }
        Picture picture = std::move(pictures_.front());
        pictures_.pop_front();
        AVFrame* out = yuv_free_.back();
        yuv_free_.pop_back();
        const bool failed = failure_.has_value();
        lk.unlock();
        Result<void> r;
        if (!failed) r = convert(picture, out);
        lk.lock();
        bgra_pool_.push_back(std::move(picture.bgra));
        if (!failed && r) {
            converted_.push_back(out);
        } else {
            yuv_free_.push_back(out);
            leave_queue();
            if (!r) fail(r.error());
        }
        cv_.notify_all();
    }
}

Result<void> FfmpegEncoder::convert(const Picture& picture, AVFrame* out) {
    int rc = av_frame_make_writable(out);
    if (rc < 0) return err(api_error("video frame", rc));
    const int stride = static_cast<int>(video_.width * 4);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(picture.bgra.data());
    int src_stride = stride;
    if (picture.bottom_up) {
        src += size_t{video_.height - 1} * stride;
        src_stride = -stride;
    }
    av_frame_unref(source_);
    source_->format = AV_PIX_FMT_BGRA;
    source_->width = static_cast<int>(video_.width);
    source_->height = static_cast<int>(video_.height);
    source_->data[0] = const_cast<uint8_t*>(src);
    source_->linesize[0] = src_stride;
    rc = sws_scale_frame(sws_, out, source_);
    source_->data[0] = nullptr;
    if (rc < 0) return err(api_error("BGRA to yuv420p converter", rc));
    out->pts = picture.pts + video_offset_;
    return {};
}

void FfmpegEncoder::encode_loop() {
    std::unique_lock lk(mutex_);
    for (;;) {
        cv_.wait(lk, [&] { return abandon_ || !converted_.empty() || converted_all_; });
        if (abandon_) return;
        std::vector<PacketPtr> packets;
        if (converted_.empty()) {
            const bool failed = failure_.has_value();
            lk.unlock();
            Result<void> r;
            if (!failed) r = encode_video(nullptr, packets);
            lk.lock();
            if (!r) fail(r.error());
            hand_to_muxer(packets);
            encoded_all_ = true;
            cv_.notify_all();
            return;
        }
        AVFrame* picture = converted_.front();
        converted_.pop_front();
        leave_queue();
        const bool failed = failure_.has_value();
        lk.unlock();
        Result<void> r;
        if (!failed) {
            if (options_.slow_video_frame.count() > 0) std::this_thread::sleep_for(options_.slow_video_frame);
            r = encode_video(picture, packets);
        }
        lk.lock();
        yuv_free_.push_back(picture);
        if (!failed && r) ++stats_.frames_encoded;
        if (!r) fail(r.error());
        hand_to_muxer(packets);
        cv_.notify_all();
    }
}

Result<void> FfmpegEncoder::encode_video(AVFrame* picture, std::vector<PacketPtr>& packets) {
    int rc = avcodec_send_frame(venc_, picture);
    if (rc < 0) return err(api_error("H.264 encoder", rc));
    if (picture) ++in_encoder_;
    for (;;) {
        rc = avcodec_receive_packet(venc_, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return err(api_error("H.264 encoder", rc));
        --in_encoder_;
        // The encoder leaves the packets' durations open; without one the file's last frame would fall
        // outside the track's edit list. A frame lasts one frame interval.
        if (packet_->duration <= 0) packet_->duration = kVideoTimeScale / video_.frame_rate;
        av_packet_rescale_ts(packet_, venc_->time_base, vstream_->time_base);
        packet_->stream_index = vstream_->index;
        PacketPtr p(av_packet_alloc());
        if (!p) return err(api_error("video packet", AVERROR(ENOMEM)));
        av_packet_move_ref(p.get(), packet_);
        packets.push_back(std::move(p));
    }
}

void FfmpegEncoder::hand_to_muxer(std::vector<PacketPtr>& packets) {
    stats_.frames_in_encoder = in_encoder_;
    for (PacketPtr& p : packets) {
        MuxItem item;
        item.packet = std::move(p);
        mux_queue_.push_back(std::move(item));
    }
}

}  // namespace tw::platform::ffmpeg
