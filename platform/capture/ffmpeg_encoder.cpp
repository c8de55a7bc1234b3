#include "capture/ffmpeg_encoder.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "capture/frame_admission.hpp"
#include "capture/mp4_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tw::platform {

namespace {

// Video times are kept in 1/90,000 s, the usual time scale of an MPEG-4 video track.
constexpr int kVideoTimeScale = 90'000;

std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::string api_error(const std::string& what, int code) {
    return std::string(kEncoderApiErrorPrefix) + what + ": " + av_text(code);
}

// libav's I/O errors are negated errno values.
std::string os_reason(int code) {
    return os_error_text(code < 0 ? -code : code);
}

std::string io_error(int code) {
    return std::string(kEncoderIoErrorPrefix) + os_reason(code);
}

int64_t to_video_ticks(int64_t time_100ns) { return av_rescale(time_100ns, kVideoTimeScale, 10'000'000); }

using Steady = std::chrono::steady_clock;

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

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// A frame on its way to the conversion: its BGRA copy and its time.
struct Picture {
    std::vector<std::byte> bgra;
    bool bottom_up = false;
    int64_t pts = 0;  // ticks of 1/90,000 s
};

// What the muxing thread takes in turn: an audio buffer to encode, or an encoded video packet.
struct MuxItem {
    std::vector<std::byte> audio;
    PacketPtr packet;
};

// How long the muxing thread goes without a video packet, and the recorder without sending a frame, before the
// sound no longer waits for the pictures (a window that shows none): within the 1 s a crash may lose.
constexpr std::chrono::milliseconds kVideoIdle{500};
// The longest the muxing thread holds sound back for pictures that are late.
constexpr std::chrono::milliseconds kSoundHeld{500};

// Pictures converted ahead of the H.264 encoder: enough that it never waits for the conversion, few enough that
// frames wait before the conversion, where the admission sees them.
constexpr size_t kConvertedAhead = 2;

class FfmpegEncoder final : public MediaEncoder {
public:
    FfmpegEncoder(const VideoSettings& video, const AudioSettings& audio, EncoderOptions options)
        : video_(video), audio_(audio), options_(std::move(options)), admission_(1, 1) {
        const size_t frame_bytes = size_t{video.width} * video.height * 4;
        const size_t fit = frame_bytes ? options_.queue_bytes / frame_bytes : options_.queue_frames;
        const size_t limit = std::max<size_t>(2, std::min(fit, options_.queue_frames));
        admission_ = FrameAdmission(limit / 2, limit);
    }

    ~FfmpegEncoder() override {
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

    Result<void> open(const std::filesystem::path& path) {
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

    Result<void> send_frame(const CaptureFrame& frame) override {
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

    Result<void> send_frame_buffer(std::span<const std::byte> bgra_bottom_up,
                                   std::optional<int64_t> time_100ns) override {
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

    // The sound goes to the muxing thread directly: it never waits behind the pictures, and it is never
    // dropped.
    Result<void> send_audio_buffer(std::span<const std::byte> s16_stereo) override {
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

    Result<void> finish() override {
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

    EncoderStats stats() const override {
        std::lock_guard lk(mutex_);
        EncoderStats s = stats_;
        s.queued = waiting_;
        s.queue_capacity = admission_.keep_all();
        s.queue_limit = admission_.limit();
        return s;
    }

    void on_write_failure(std::function<void(const std::string&)> listener) override {
        std::unique_lock lk(mutex_);
        if (!write_reason_) {
            listener_ = std::move(listener);
            return;
        }
        const std::string reason = *write_reason_;
        lk.unlock();
        if (listener) listener(reason);
    }

private:
    Result<void> open_video() {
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

    Result<void> open_audio() {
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


    void release() {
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

    Result<void> check_video() {
        if (!video_.enabled) return err(kVideoEncodingDisabled);
        std::lock_guard lk(mutex_);
        if (failure_) return err(std::string(kSendFrameErrorPrefix) + *failure_);
        if (ending_) return err(std::string(kSendFrameErrorPrefix) + "the encoder has finished");
        return {};
    }

    // Stamps the frame and takes a place for it in the queue, or drops it (none) when the encoder is behind
    // (capture/frame_admission.hpp).
    std::optional<Picture> reserve(std::optional<int64_t> time_100ns) {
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

    // Counts a dropped frame; the log hears of the drops at most once a second (and of the rest at the end).
    void dropped(std::unique_lock<std::mutex>& lk) {
        ++stats_.frames_dropped;
        ++drops_unlogged_;
        const auto now = Steady::now();
        if (last_drop_line_ && now - *last_drop_line_ < std::chrono::seconds(1)) return;
        last_drop_line_ = now;
        const std::string line = drop_line();
        lk.unlock();
        log_line("[encoder]", line);
    }

    // The line for the drops not yet logged; mutex_ held.
    std::string drop_line() {
        const uint64_t n = std::exchange(drops_unlogged_, 0);
        return "the encoder is behind: " + std::to_string(n) + (n == 1 ? " frame" : " frames") + " dropped (" +
               std::to_string(stats_.frames_dropped) + " so far)";
    }

    void push(Picture picture) {
        {
            std::lock_guard lk(mutex_);
            --reserved_;
            pictures_.push_back(std::move(picture));
        }
        cv_.notify_all();
    }

    void fill_black(std::vector<std::byte>& buf) {
        for (size_t i = 0; i < buf.size(); i += 4) {
            buf[i] = buf[i + 1] = buf[i + 2] = std::byte{0};
            buf[i + 3] = std::byte{255};
        }
    }

    // The first failure of any stage; the stages then pass what comes through without working on it.
    void fail(const std::string& text) {
        if (!failure_) failure_ = text;
    }

    // A frame leaves the queue for the H.264 encoder (or is given up after a failure); mutex_ held.
    void leave_queue() { --waiting_; }

    // The conversion thread: BGRA to yuv420p, in order, a few pictures ahead of the H.264 encoder.
    void convert_loop() {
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

    Result<void> convert(const Picture& picture, AVFrame* out) {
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

    // The encoding thread: hands the converted pictures to the H.264 encoder in order and its packets to the
    // muxing thread; at the end it drains the encoder.
    void encode_loop() {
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

    // One picture into the H.264 encoder (none: the end), and the packets that come out of it; encoding thread.
    Result<void> encode_video(AVFrame* picture, std::vector<PacketPtr>& packets) {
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

    // mutex_ held.
    void hand_to_muxer(std::vector<PacketPtr>& packets) {
        stats_.frames_in_encoder = in_encoder_;
        for (PacketPtr& p : packets) {
            MuxItem item;
            item.packet = std::move(p);
            mux_queue_.push_back(std::move(item));
        }
    }

    // The muxing thread: writes the video's packets as they come and encodes the sound, which it takes up to
    // two fragments past the video's end (so that a late picture does not leave the file's first fragment, or
    // any, swollen with sound the pictures have not reached), but holds none longer than `kSoundHeld` (what a
    // crash may lose stays within 1 s) and none once no video has come for `kVideoIdle` (a window that shows no
    // frames), nor at the end; then it completes the file.
    void mux_loop() {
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

    Result<void> write_packet(AVPacket* packet, const char* what) {
        const int rc = av_interleaved_write_frame(fmt_, packet);
        if (rc < 0) return muxer_failure(rc, what);
        return {};
    }

    Result<void> encode_audio(const std::vector<std::byte>& data) {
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

    // Encodes whole AAC frames from the FIFO; at the end also the short rest.
    Result<void> encode_audio_fifo(bool at_end) {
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

    Result<void> drain_audio() {
        for (;;) {
            int rc = avcodec_receive_packet(aenc_, audio_packet_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return err(api_error("AAC encoder", rc));
            av_packet_rescale_ts(audio_packet_, aenc_->time_base, astream_->time_base);
            audio_packet_->stream_index = astream_->index;
            if (auto r = write_packet(audio_packet_, "MPEG-4 muxer"); !r) return r;
        }
    }

    // A failure of the muxer: a write that the file refused (its output holds the system's reason), or
    // another.
    Error muxer_failure(int rc, const char* what) {
        if (fmt_->pb && fmt_->pb->error < 0) {
            write_reason_pending_ = os_reason(fmt_->pb->error);
            return err(io_error(fmt_->pb->error));
        }
        return err(api_error(what, rc));
    }

    // After a write failure: the listener hears of it at once (so that frames stop coming), then the file is
    // cut back to its whole fragments (which also gives back the space the cut-off part took) and made an
    // ordinary MP4 when there is room for that. `finish` waits for this.
    void salvage(const std::string& reason) {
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

    void stop_syncer() {
        {
            std::lock_guard lk(sync_mutex_);
            sync_stop_ = true;
        }
        sync_cv_.notify_all();
        if (syncer_.joinable()) syncer_.join();
    }

    // Ends the sound and writes the file's index; muxing thread, after the video's last packet.
    void complete() {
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

    VideoSettings video_;
    AudioSettings audio_;
    EncoderOptions options_;

    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* venc_ = nullptr;
    AVCodecContext* aenc_ = nullptr;
    AVStream* vstream_ = nullptr;
    AVStream* astream_ = nullptr;
    SwsContext* sws_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    std::vector<AVFrame*> yuv_frames_;  // every converted picture's frame, owned here
    AVFrame* aframe_ = nullptr;         // muxing thread only, like everything of the sound
    AVFrame* convert_ = nullptr;
    AVFrame* source_ = nullptr;         // the queued picture, as the converter's input; conversion thread only
    AVPacket* packet_ = nullptr;        // encoding thread only
    AVPacket* audio_packet_ = nullptr;  // muxing thread only
    int64_t in_encoder_ = 0;            // encoding thread only: pictures sent whose packets have not come
    int64_t audio_pts_ = 0;
    // Muxing thread only: the sound's sample frames encoded, the end of the video's packets written (seconds,
    // the priming included, as the sound's), and when the last of them came.
    uint64_t audio_taken_ = 0;
    double video_end_ = 0;
    Steady::time_point last_video_ = Steady::now();
    Steady::time_point last_frame_ = Steady::now();  // under mutex_: when the recorder last offered a frame
    int64_t audio_offset_ = 0;  // samples both tracks start late by: the AAC priming
    int64_t video_offset_ = 0;  // the same in video ticks

    std::filesystem::path path_;
    std::optional<LockedFile> lock_;
    std::optional<std::string> write_reason_pending_;  // muxing thread only

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Picture> pictures_;          // waiting for the conversion
    std::vector<std::vector<std::byte>> bgra_pool_;
    std::vector<AVFrame*> yuv_free_;        // converted pictures' frames not in use
    std::deque<AVFrame*> converted_;        // waiting for the H.264 encoder
    std::deque<MuxItem> mux_queue_;         // waiting for the muxing thread
    FrameAdmission admission_;
    size_t waiting_ = 0;                    // frames kept that have not reached the H.264 encoder yet
    size_t reserved_ = 0;                   // frames being copied into their place in the queue
    bool ending_ = false;
    bool abandon_ = false;
    bool converted_all_ = false;
    bool encoded_all_ = false;
    std::optional<std::string> failure_;
    std::optional<std::string> write_reason_;  // the system's reason once a write failed
    std::function<void(const std::string&)> listener_;
    std::optional<int64_t> first_time_;
    int64_t last_ticks_ = -1;
    uint64_t drops_unlogged_ = 0;
    std::optional<Steady::time_point> last_drop_line_;
    EncoderStats stats_;
    std::thread converter_, encoder_, muxer_;

    std::mutex sync_mutex_;
    std::condition_variable sync_cv_;
    bool sync_stop_ = false;
    std::thread syncer_;
};

}  // namespace

FfmpegEncoderFactory::FfmpegEncoderFactory(EncoderOptions options) : options_(std::move(options)) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

Result<std::unique_ptr<MediaEncoder>> FfmpegEncoderFactory::create(const VideoSettings& video,
                                                                   const AudioSettings& audio,
                                                                   ContainerFormat, const std::filesystem::path& path) {
    auto encoder = std::make_unique<FfmpegEncoder>(video, audio, options_);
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
