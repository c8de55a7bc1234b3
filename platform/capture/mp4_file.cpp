#include "capture/mp4_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "base/os_error.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace tw::platform {

namespace fs = std::filesystem;

// ---- LockedFile
// ---------------------------------------------------------------------------------------------

Result<LockedFile> LockedFile::create(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(os_error_text(errno));
    LockedFile file(fd);
    // Only another writer of the same file could hold the lock; the file is ours from here on either way.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    return file;
}

Result<std::optional<LockedFile>> LockedFile::open_unless_locked(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return err(os_error_text(errno));
    LockedFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::optional<LockedFile>{};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<LockedFile>{};
        return err(os_error_text(errno));
    }
    return std::optional<LockedFile>(std::move(file));
}

LockedFile::LockedFile(LockedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LockedFile::~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
}

// ---- The boxes
// ----------------------------------------------------------------------------------------------

namespace {

struct Box {
    uint64_t at = 0;
    uint64_t size = 0;  // header included
    uint32_t header = 8;
    std::array<char, 4> type{};
    bool is(const char* t) const { return std::memcmp(type.data(), t, 4) == 0; }
};

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The box at `at` when its header lies within `end`; its size is not checked against `end`.
std::optional<Box> box_at(int fd, uint64_t at, uint64_t end) {
    if (end < at || end - at < 8) return std::nullopt;
    uint8_t h[16];
    const size_t want = end - at >= 16 ? 16 : 8;
    if (::pread(fd, h, want, static_cast<off_t>(at)) != static_cast<ssize_t>(want)) return std::nullopt;
    Box b;
    b.at = at;
    std::memcpy(b.type.data(), h + 4, 4);
    const uint32_t size = be32(h);
    if (size == 1) {
        if (want < 16) return std::nullopt;
        b.size = uint64_t{be32(h + 8)} << 32 | be32(h + 12);
        b.header = 16;
    } else {
        b.size = size;  // 0 ("to the end of the file") is never written whole: it counts as cut
    }
    if (b.size < b.header) return std::nullopt;
    return b;
}

bool whole(const Box& b, uint64_t end) {
    return b.size <= end - b.at;
}

// The moov announces fragments when it holds an mvex box.
bool has_mvex(int fd, const Box& moov) {
    for (uint64_t at = moov.at + moov.header; at < moov.at + moov.size;) {
        auto child = box_at(fd, at, moov.at + moov.size);
        if (!child || !whole(*child, moov.at + moov.size)) return false;
        if (child->is("mvex")) return true;
        at += child->size;
    }
    return false;
}

}  // namespace

Result<Mp4Layout> read_mp4_layout(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(os_error_text(errno));
    const auto end = static_cast<uint64_t>(st.st_size);
    Mp4Layout layout;
    for (uint64_t at = 0;;) {
        auto b = box_at(fd, at, end);
        if (!b || !whole(*b, end)) break;
        if (b->is("moov")) layout.fragmented = has_mvex(fd, *b);
        if (b->is("moof")) {
            // A fragment is its moof and the mdat right after it; one without the other is cut off.
            auto data = box_at(fd, at + b->size, end);
            if (!data || !data->is("mdat") || !whole(*data, end)) break;
            at = data->at + data->size;
            ++layout.fragments;
        } else {
            at += b->size;
        }
        layout.whole_bytes = at;
    }
    return layout;
}

// ---- The remux
// ------------------------------------------------------------------------------------------------

fs::path remux_temp_path(const fs::path& mp4) {
    fs::path p = mp4;
    p += ".remux";
    return p;
}

namespace {

std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct Input {
    AVFormatContext* ctx = nullptr;
    ~Input() { avformat_close_input(&ctx); }
};

struct Output {
    AVFormatContext* ctx = nullptr;
    ~Output() {
        if (!ctx) return;
        if (ctx->pb) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};

struct Packet {
    AVPacket* pkt = av_packet_alloc();
    ~Packet() { av_packet_free(&pkt); }
};

// The system's reason for an error code of libav's output (a negated errno).
std::string os_reason(int code) {
    return os_error_text(code < 0 ? -code : code);
}

Result<void> sync_path(const fs::path& p, int flags) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    const int rc = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (rc != 0 && e != EINVAL) return err(os_error_text(e));
    return {};
}

Result<RemuxResult> remux_into(const fs::path& from, const fs::path& to,
                               std::optional<std::string>* write_reason) {
    auto write_failed = [&](std::string reason) {
        if (write_reason) *write_reason = reason;
        return err("could not write " + to.string() + ": " + reason);
    };
    Input in;
    int rc = avformat_open_input(&in.ctx, from.c_str(), nullptr, nullptr);
    if (rc < 0) return err("could not read " + from.string() + ": " + av_text(rc));
    Output out;
    rc = avformat_alloc_output_context2(&out.ctx, nullptr, "mp4", to.c_str());
    if (rc < 0 || !out.ctx) return err("MPEG-4 muxer: " + av_text(rc));
    std::vector<int> map(in.ctx->nb_streams, -1);
    for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
        const AVStream* s = in.ctx->streams[i];
        const auto type = s->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* o = avformat_new_stream(out.ctx, nullptr);
        if (!o) return err("MPEG-4 muxer: " + av_text(AVERROR(ENOMEM)));
        if ((rc = avcodec_parameters_copy(o->codecpar, s->codecpar)) < 0)
            return err("MPEG-4 muxer: " + av_text(rc));
        o->codecpar->codec_tag = 0;
        o->time_base = s->time_base;
        o->sample_aspect_ratio = s->sample_aspect_ratio;
        map[i] = o->index;
    }
    // The lock keeps the repair of unfinished recordings away from the file while it is written.
    auto lock = LockedFile::create(to);
    if (!lock) return write_failed(lock.error());
    if ((rc = avio_open(&out.ctx->pb, to.c_str(), AVIO_FLAG_WRITE)) < 0) return write_failed(os_reason(rc));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(out.ctx, &options);
    av_dict_free(&options);
    if (rc < 0)
        return out.ctx->pb->error < 0 ? write_failed(os_reason(rc)) : err("MPEG-4 header: " + av_text(rc));

    RemuxResult result;
    // Each stream's latest packet is held back until the next one comes, so that a last frame whose duration
    // the fragments left short (the fragmented file's last sample ends where the other track ends) gets the
    // duration of the frames before it.
    std::vector<AVPacket*> held(in.ctx->nb_streams, nullptr);
    std::vector<int64_t> step(in.ctx->nb_streams, 0);
    struct Held {
        std::vector<AVPacket*>& packets;
        ~Held() {
            for (auto*& h : packets) av_packet_free(&h);
        }
    } release_held{held};
    auto write = [&](AVPacket* pkt, size_t from) -> Result<void> {
        const int index = map[from];
        const AVRational from_tb = in.ctx->streams[from]->time_base;
        if (pkt->pts != AV_NOPTS_VALUE)
            result.seconds = std::max(
                result.seconds, double(pkt->pts + std::max<int64_t>(pkt->duration, 0)) * av_q2d(from_tb));
        av_packet_rescale_ts(pkt, from_tb, out.ctx->streams[index]->time_base);
        pkt->stream_index = index;
        pkt->pos = -1;
        const int wrc = av_interleaved_write_frame(out.ctx, pkt);
        if (wrc < 0)
            return out.ctx->pb->error < 0 ? write_failed(os_reason(out.ctx->pb->error))
                                          : err("MPEG-4 muxer: " + av_text(wrc));
        return {};
    };
    Packet p;
    while ((rc = av_read_frame(in.ctx, p.pkt)) >= 0) {
        const auto from = static_cast<size_t>(p.pkt->stream_index);
        if (map[from] < 0) {
            av_packet_unref(p.pkt);
            continue;
        }
        if (AVPacket* before = held[from]) {
            if (p.pkt->dts != AV_NOPTS_VALUE && before->dts != AV_NOPTS_VALUE)
                step[from] = p.pkt->dts - before->dts;
            if (auto w = write(before, from); !w) return std::move(w).take_error();
            av_packet_unref(before);
        } else {
            held[from] = av_packet_alloc();
            if (!held[from]) return err("MPEG-4 muxer: " + av_text(AVERROR(ENOMEM)));
        }
        av_packet_move_ref(held[from], p.pkt);
    }
    for (size_t from = 0; from < held.size(); ++from) {
        AVPacket* last = held[from];
        if (!last || !last->data) continue;
        if (in.ctx->streams[from]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && last->duration < step[from])
            last->duration = step[from];
        if (auto w = write(last, from); !w) return std::move(w).take_error();
    }
    // The end of the readable packets ends the copy, whether the file ends there or is damaged after it.
    rc = av_write_trailer(out.ctx);
    if (rc < 0)
        return out.ctx->pb->error < 0 ? write_failed(os_reason(out.ctx->pb->error))
                                      : err("MPEG-4 index: " + av_text(rc));
    if ((rc = avio_closep(&out.ctx->pb)) < 0) return write_failed(os_reason(rc));
    if (auto synced = sync_path(to, O_RDONLY); !synced) return write_failed(synced.error());
    std::error_code ec;
    fs::rename(to, from, ec);
    if (ec) return write_failed(os_error_text(ec));
    (void)sync_path(from.parent_path().empty() ? fs::path(".") : from.parent_path(), O_RDONLY | O_DIRECTORY);
    return result;
}

}  // namespace

Result<RemuxResult> remux_to_plain_mp4(const fs::path& mp4, std::optional<std::string>* write_reason) {
    const fs::path temp = remux_temp_path(mp4);
    auto done = remux_into(mp4, temp, write_reason);
    if (!done) {
        std::error_code ec;
        fs::remove(temp, ec);
    }
    return done;
}

Result<RepairOutcome> repair_fragmented_mp4(const fs::path& mp4, const LockedFile& file) {
    auto layout = read_mp4_layout(file.fd());
    if (!layout) return std::move(layout).take_error();
    RepairOutcome outcome;
    if (!layout->fragmented) return outcome;
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return err(os_error_text(errno));
    const auto size = static_cast<uint64_t>(st.st_size);
    if (layout->whole_bytes < size) {
        if (::ftruncate(file.fd(), static_cast<off_t>(layout->whole_bytes)) != 0)
            return err("could not cut " + mp4.string() + " to its whole fragments: " + os_error_text(errno));
        outcome.bytes_dropped = size - layout->whole_bytes;
    }
    outcome.repaired = true;
    auto remuxed = remux_to_plain_mp4(mp4, nullptr);
    if (remuxed) {
        outcome.remuxed = true;
        outcome.seconds = remuxed->seconds;
    } else {
        outcome.note = remuxed.error();
    }
    return outcome;
}

}  // namespace tw::platform
