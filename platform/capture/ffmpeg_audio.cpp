// The MP4 encoder's sound: the AAC encoder opened with its priming, the 16-bit buffers taken in and converted to
// float planes, and whole AAC frames encoded and written.
#include <algorithm>

#include "capture/ffmpeg_encoder_internal.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace tw::platform::ffmpeg {

Result<void> FfmpegEncoder::send_audio_buffer(std::span<const std::byte> s16_stereo) {
    if (!audio_.enabled) return err(kAudioEncodingDisabled);
    std::unique_lock lk(mutex_);
    if (failure_) return err(std::string(kSendAudioErrorPrefix) + *failure_);
    if (ending_) return err(std::string(kSendAudioErrorPrefix) + "the encoder has finished");
    MuxItem item;
    item.audio.assign(s16_stereo.begin(), s16_stereo.end() - s16_stereo.size() % 4);
    stats_.audio_frames_accepted += item.audio.size() / 4;
    mux_queue_.push_back(std::move(item));
    lk.unlock();
    cv_.notify_all();
    return {};
}

Result<void> FfmpegEncoder::open_audio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return err(std::string(kEncoderApiErrorPrefix) + "no AAC encoder in libavcodec");
    if (audio_.sample_rate == 0 || audio_.channels != 2 || audio_.bits_per_sample != 16)
        return err(std::string(kEncoderApiErrorPrefix) + "unsupported audio input: " +
                   std::to_string(audio_.channels) + " channels, " + std::to_string(audio_.bits_per_sample) +
                   " bits at " + std::to_string(audio_.sample_rate) + " Hz");
    astream_ = avformat_new_stream(fmt_, nullptr);
    aenc_ = avcodec_alloc_context3(codec);
    if (!astream_ || !aenc_) return err(api_error("AAC encoder", AVERROR(ENOMEM)));
    aenc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc_->sample_rate = static_cast<int>(audio_.sample_rate);
    av_channel_layout_default(&aenc_->ch_layout, 2);
    aenc_->bit_rate = audio_.bit_rate;
    aenc_->time_base = AVRational{1, aenc_->sample_rate};
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(aenc_, codec, nullptr);
    if (rc < 0) return err(api_error("AAC encoder", rc));
    avcodec_parameters_from_context(astream_->codecpar, aenc_);
    astream_->time_base = aenc_->time_base;
    // The AAC encoder's priming samples come before the first sample sent. Both tracks start that much
    // later, so that no time is negative (the fragmented file has no edit list to hide it, and the muxer
    // would move the audio track alone) and the first sample and the first frame still meet.
    audio_offset_ = aenc_->initial_padding;
    video_offset_ = av_rescale(audio_offset_, kVideoTimeScale, aenc_->sample_rate);
    rc = swr_alloc_set_opts2(&swr_, &aenc_->ch_layout, AV_SAMPLE_FMT_FLTP, aenc_->sample_rate,
                             &aenc_->ch_layout, AV_SAMPLE_FMT_S16, aenc_->sample_rate, 0, nullptr);
    if (rc < 0 || (rc = swr_init(swr_)) < 0) return err(api_error("audio converter", rc));
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
    aframe_ = av_frame_alloc();
    if (!fifo_ || !aframe_) return err(api_error("audio buffer", AVERROR(ENOMEM)));
    return {};
}

Result<void> FfmpegEncoder::encode_audio(const std::vector<std::byte>& data) {
    int frames = static_cast<int>(data.size() / 4);
    if (frames == 0) return {};
    if (!convert_ || convert_->nb_samples < frames) {
        av_frame_free(&convert_);
        convert_ = av_frame_alloc();
        convert_->format = AV_SAMPLE_FMT_FLTP;
        convert_->sample_rate = aenc_->sample_rate;
        av_channel_layout_copy(&convert_->ch_layout, &aenc_->ch_layout);
        convert_->nb_samples = std::max(frames, 4096);
        int rc = av_frame_get_buffer(convert_, 0);
        if (rc < 0) return err(api_error("audio buffer", rc));
    }
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(data.data())};
    int got = swr_convert(swr_, convert_->data, convert_->nb_samples, in, frames);
    if (got < 0) return err(api_error("audio converter", got));
    if (av_audio_fifo_write(fifo_, reinterpret_cast<void**>(convert_->data), got) < got)
        return err(api_error("audio buffer", AVERROR(ENOMEM)));
    return encode_audio_fifo(false);
}

Result<void> FfmpegEncoder::encode_audio_fifo(bool at_end) {
    const int frame_size = aenc_->frame_size > 0 ? aenc_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_) >= frame_size || (at_end && av_audio_fifo_size(fifo_) > 0)) {
        int n = std::min(frame_size, av_audio_fifo_size(fifo_));
        av_frame_unref(aframe_);
        aframe_->format = AV_SAMPLE_FMT_FLTP;
        aframe_->sample_rate = aenc_->sample_rate;
        av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout);
        aframe_->nb_samples = n;
        int rc = av_frame_get_buffer(aframe_, 0);
        if (rc < 0) return err(api_error("audio frame", rc));
        av_audio_fifo_read(fifo_, reinterpret_cast<void**>(aframe_->data), n);
        aframe_->pts = audio_pts_ + audio_offset_;
        audio_pts_ += n;
        rc = avcodec_send_frame(aenc_, aframe_);
        if (rc < 0) return err(api_error("AAC encoder", rc));
        if (auto r = drain_audio(); !r) return r;
    }
    return {};
}

Result<void> FfmpegEncoder::drain_audio() {
    for (;;) {
        int rc = avcodec_receive_packet(aenc_, audio_packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return err(api_error("AAC encoder", rc));
        av_packet_rescale_ts(audio_packet_, aenc_->time_base, astream_->time_base);
        audio_packet_->stream_index = astream_->index;
        if (auto r = write_packet(audio_packet_, "MPEG-4 muxer"); !r) return r;
    }
}

}  // namespace tw::platform::ffmpeg
