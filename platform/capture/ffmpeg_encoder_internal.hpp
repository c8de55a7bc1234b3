// The MP4 encoder behind FfmpegEncoderFactory, shared by the files of its parts: its life and its public calls
// (ffmpeg_encoder.cpp), the frames' queue with its admission (ffmpeg_frame_queue.cpp), the video's conversion
// and H.264 encoding threads (ffmpeg_video.cpp), the sound (ffmpeg_audio.cpp), the muxing thread and the file's
// completion (ffmpeg_muxer.cpp), and the salvage of the file after a write failure (ffmpeg_salvage.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/ffmpeg_encoder.hpp"
#include "capture/frame_admission.hpp"
#include "capture/mp4_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace tw::platform::ffmpeg {

// Video times are kept in 1/90,000 s, the usual time scale of an MPEG-4 video track.
constexpr int kVideoTimeScale = 90'000;

std::string api_error(const std::string& what, int code);

// libav's I/O errors are negated errno values.
std::string os_reason(int code);

std::string io_error(int code);

using Steady = std::chrono::steady_clock;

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

class FfmpegEncoder final : public MediaEncoder {
public:
    FfmpegEncoder(const VideoSettings& video, const AudioSettings& audio, EncoderOptions options);

    ~FfmpegEncoder() override;

    Result<void> open(const std::filesystem::path& path);

    Result<void> send_frame(const CaptureFrame& frame) override;

    Result<void> send_frame_buffer(std::span<const std::byte> bgra_bottom_up,
                                   std::optional<int64_t> time_100ns) override;

    // The sound goes to the muxing thread directly: it never waits behind the pictures, and it is never
    // dropped.
    Result<void> send_audio_buffer(std::span<const std::byte> s16_stereo) override;

    Result<void> finish() override;

    EncoderStats stats() const override;

    void on_write_failure(std::function<void(const std::string&)> listener) override;

private:
    Result<void> open_video();

    Result<void> open_audio();

    void release();

    Result<void> check_video();

    // Stamps the frame and takes a place for it in the queue, or drops it (none) when the encoder is behind
    // (capture/frame_admission.hpp).
    std::optional<Picture> reserve(std::optional<int64_t> time_100ns);

    // Counts a dropped frame; the log hears of the drops at most once a second (and of the rest at the end).
    void dropped(std::unique_lock<std::mutex>& lk);

    // The line for the drops not yet logged; mutex_ held.
    std::string drop_line();

    void push(Picture picture);

    void fill_black(std::vector<std::byte>& buf);

    // The first failure of any stage; the stages then pass what comes through without working on it.
    void fail(const std::string& text);

    // A frame leaves the queue for the H.264 encoder (or is given up after a failure); mutex_ held.
    void leave_queue() { --waiting_; }

    // The conversion thread: BGRA to yuv420p, in order, a few pictures ahead of the H.264 encoder.
    void convert_loop();

    Result<void> convert(const Picture& picture, AVFrame* out);

    // The encoding thread: hands the converted pictures to the H.264 encoder in order and its packets to the
    // muxing thread; at the end it drains the encoder.
    void encode_loop();

    // One picture into the H.264 encoder (none: the end), and the packets that come out of it; encoding thread.
    Result<void> encode_video(AVFrame* picture, std::vector<PacketPtr>& packets);

    // mutex_ held.
    void hand_to_muxer(std::vector<PacketPtr>& packets);

    // The muxing thread: writes the video's packets as they come and encodes the sound, which it takes up to
    // two fragments past the video's end (so that a late picture does not leave the file's first fragment, or
    // any, swollen with sound the pictures have not reached), but holds none longer than `kSoundHeld` (what a
    // crash may lose stays within 1 s) and none once no video has come for `kVideoIdle` (a window that shows no
    // frames), nor at the end; then it completes the file.
    void mux_loop();

    Result<void> write_packet(AVPacket* packet, const char* what);

    Result<void> encode_audio(const std::vector<std::byte>& data);

    // Encodes whole AAC frames from the FIFO; at the end also the short rest.
    Result<void> encode_audio_fifo(bool at_end);

    Result<void> drain_audio();

    // A failure of the muxer: a write that the file refused (its output holds the system's reason), or
    // another.
    Error muxer_failure(int rc, const char* what);

    // After a write failure: the listener hears of it at once (so that frames stop coming), then the file is
    // cut back to its whole fragments (which also gives back the space the cut-off part took) and made an
    // ordinary MP4 when there is room for that. `finish` waits for this.
    void salvage(const std::string& reason);

    void stop_syncer();

    // Ends the sound and writes the file's index; muxing thread, after the video's last packet.
    void complete();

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

}  // namespace tw::platform::ffmpeg
