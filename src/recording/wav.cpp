#include "recording/wav.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/os_error.hpp"

namespace tw::recording {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr uint32_t kPlainHeader = 44;
constexpr uint32_t kExtensibleHeader = 68;
// KSDATAFORMAT_SUBTYPE_PCM, {00000001-0000-0010-8000-00AA00389B71}, as stored in the file.
constexpr std::array<uint8_t, 16> kSubtypePcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_tag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t header_size(const WavSpec& spec) {
    return spec.channels > 2 ? kExtensibleHeader : kPlainHeader;
}

uint32_t channel_mask(uint16_t channels) {
    const unsigned positions = channels < 18 ? channels : 18;
    return static_cast<uint32_t>((uint64_t{1} << positions) - 1);
}

// The header; both sizes are 0 until the file is finalised, then the RIFF size follows from the data size.
std::vector<uint8_t> header_bytes(const WavSpec& spec, std::optional<uint32_t> final_data_bytes) {
    const uint32_t data_bytes = final_data_bytes.value_or(0);
    const bool extensible = spec.channels > 2;
    const uint16_t block_align = static_cast<uint16_t>(spec.channels * 2);
    std::vector<uint8_t> h;
    h.reserve(kExtensibleHeader);
    put_tag(h, "RIFF");
    put32(h, final_data_bytes ? data_bytes + header_size(spec) - 8 : 0);
    put_tag(h, "WAVE");
    put_tag(h, "fmt ");
    put32(h, extensible ? 40 : 16);
    put16(h, static_cast<uint16_t>(extensible ? WavFormat::Extensible : WavFormat::Pcm));
    put16(h, spec.channels);
    put32(h, spec.sample_rate);
    put32(h, spec.sample_rate * block_align);
    put16(h, block_align);
    put16(h, 16);
    if (extensible) {
        put16(h, 22);  // cbSize
        put16(h, 16);  // valid bits per sample
        put32(h, channel_mask(spec.channels));
        h.insert(h.end(), kSubtypePcm.begin(), kSubtypePcm.end());
    }
    put_tag(h, "data");
    put32(h, data_bytes);
    return h;
}

Result<void> write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Result<void> pwrite_all(int fd, const std::vector<uint8_t>& bytes, off_t at) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// Reads exactly size bytes; false at a clean end of file before the first byte, the given text for a file
// that ends part way.
Result<bool> read_exact(int fd, uint8_t* out, size_t size, const char* short_text) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) {
            if (done == 0) return false;
            return err(short_text);
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The bytes from the file's offset to its end.
Result<uint64_t> bytes_left(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err(os_error_text(errno));
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return err(os_error_text(errno));
    return st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
}

Result<void> skip(int fd, uint64_t bytes) {
    if (::lseek(fd, static_cast<off_t>(bytes), SEEK_CUR) < 0) return err(os_error_text(errno));
    return {};
}

}  // namespace

bool is_wav_data_limit(const std::string& error) {
    return error.rfind(kWavDataLimitReached, 0) == 0;
}

uint64_t wav_data_limit(const WavSpec& spec) {
    const uint64_t block = uint64_t{spec.channels} * 2;
    const uint64_t room = uint64_t{0xFFFFFFFF} - (header_size(spec) - 8);
    return block == 0 ? 0 : room / block * block;
}

// ---- writer ----

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, const WavSpec& spec) {
    return create(path, spec, wav_data_limit(spec));
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path, const WavSpec& spec,
                                    uint64_t data_limit_bytes) {
    if (spec.is_float || spec.bits_per_sample != 16)
        return err("the WAV writer writes 16-bit integer samples only");
    if (spec.channels == 0) return err("a WAV file needs at least one channel");
    // Never through a symbolic link: what is written lands in the folder named, not where a link points.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return err(os_error_text(errno));
    // Locked while it is written, so that the repair of unfinished recordings passes it by.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    WavWriter w;
    w.fd_ = fd;
    w.path_ = path;
    w.spec_ = spec;
    w.header_size_ = header_size(spec);
    const uint64_t block = uint64_t{spec.channels} * 2;
    const uint64_t limit = std::min(data_limit_bytes, wav_data_limit(spec));
    w.data_limit_ = limit / block * block;
    w.checkpoint_every_ = std::max<uint64_t>(uint64_t{spec.sample_rate} * spec.channels / 2, 1);
    w.next_checkpoint_ = w.checkpoint_every_;
    w.buffer_.reserve(kBufferBytes);
    const auto header = header_bytes(spec, std::nullopt);
    if (auto r = write_all(fd, header.data(), header.size()); !r) {
        // The file this made holds nothing: it goes (the writer's destructor has nothing to finish).
        ::close(std::exchange(w.fd_, -1));
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return std::move(r).take_error();
    }
    return w;
}

WavWriter::WavWriter(WavWriter&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      spec_(o.spec_),
      header_size_(o.header_size_),
      data_limit_(o.data_limit_),
      samples_written_(o.samples_written_),
      bytes_on_disk_(o.bytes_on_disk_),
      checkpoint_every_(o.checkpoint_every_),
      next_checkpoint_(o.next_checkpoint_),
      limit_logged_(o.limit_logged_),
      buffer_(std::move(o.buffer_)) {}

WavWriter& WavWriter::operator=(WavWriter&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) (void)finalize();
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
        spec_ = o.spec_;
        header_size_ = o.header_size_;
        data_limit_ = o.data_limit_;
        samples_written_ = o.samples_written_;
        bytes_on_disk_ = o.bytes_on_disk_;
        checkpoint_every_ = o.checkpoint_every_;
        next_checkpoint_ = o.next_checkpoint_;
        limit_logged_ = o.limit_logged_;
        buffer_ = std::move(o.buffer_);
    }
    return *this;
}

WavWriter::~WavWriter() {
    if (fd_ >= 0) (void)finalize();
}

Result<void> WavWriter::write_sample(int16_t sample) {
    if (fd_ < 0) return err("the WAV file is already finalized");
    if (samples_written_ * 2 + 2 > data_limit_) {
        if (!limit_logged_) {
            limit_logged_ = true;
            log_line("", "WAV file " + path_.string() + " reached its size limit of " +
                             std::to_string(data_limit_) + " sample bytes; later samples are dropped");
        }
        return err(std::string(kWavDataLimitReached) + ": the file cannot hold more than 4 GiB of samples");
    }
    if (buffer_.size() + 2 > kBufferBytes) {
        if (auto r = flush(); !r) return r;
    }
    const auto u = static_cast<uint16_t>(sample);
    buffer_.push_back(static_cast<uint8_t>(u));
    buffer_.push_back(static_cast<uint8_t>(u >> 8));
    ++samples_written_;
    return checkpoint_when_due();
}

Result<void> WavWriter::write_samples(std::span<const int16_t> samples) {
    if (fd_ < 0) return err("the WAV file is already finalized");
    const uint64_t room = (data_limit_ - std::min(data_limit_, samples_written_ * 2)) / 2;
    const size_t fits = static_cast<size_t>(std::min<uint64_t>(samples.size(), room));
    for (size_t done = 0; done < fits;) {
        if (buffer_.size() + 2 > kBufferBytes) {
            if (auto r = flush(); !r) return r;
        }
        const size_t n = std::min(fits - done, (kBufferBytes - buffer_.size()) / 2);
        const size_t at = buffer_.size();
        buffer_.resize(at + 2 * n);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(buffer_.data() + at, samples.data() + done, 2 * n);
        } else {
            for (size_t i = 0; i < n; ++i) {
                const auto u = static_cast<uint16_t>(samples[done + i]);
                buffer_[at + 2 * i] = static_cast<uint8_t>(u);
                buffer_[at + 2 * i + 1] = static_cast<uint8_t>(u >> 8);
            }
        }
        samples_written_ += n;
        done += n;
    }
    if (fits < samples.size()) {
        (void)checkpoint_when_due();
        return write_sample(samples[fits]);  // over the limit: its error and log line
    }
    return checkpoint_when_due();
}

Result<void> WavWriter::checkpoint_when_due() {
    if (samples_written_ < next_checkpoint_) return {};
    next_checkpoint_ = samples_written_ + checkpoint_every_;
    return checkpoint();
}

Result<void> WavWriter::checkpoint() {
    if (auto r = flush(); !r) return r;
    const uint64_t block = uint64_t{spec_.channels} * 2;
    const auto data_bytes = static_cast<uint32_t>(bytes_on_disk_ / block * block);
    std::vector<uint8_t> riff, data;
    put32(riff, data_bytes + header_size_ - 8);
    put32(data, data_bytes);
    if (auto r = pwrite_all(fd_, riff, 4); !r) return r;
    return pwrite_all(fd_, data, static_cast<off_t>(header_size_) - 4);
}

Result<void> WavWriter::flush() {
    if (buffer_.empty()) return {};
    auto r = write_all(fd_, buffer_.data(), buffer_.size());
    if (r) bytes_on_disk_ += buffer_.size();
    // The samples of a failed flush are lost: what part of them reached the file goes again (so the file holds
    // exactly the data its header will count), and later ones go right after the last good write.
    if (!r) {
        const auto good = static_cast<off_t>(header_size_ + bytes_on_disk_);
        if (::ftruncate(fd_, good) != 0) {
            // Nothing more to undo: the write has failed already, and that failure is what the caller hears of.
        }
        ::lseek(fd_, good, SEEK_SET);
    }
    buffer_.clear();
    return r;
}

Result<void> WavWriter::finalize() {
    if (fd_ < 0) return err("the WAV file is already finalized");
    auto flushed = flush();
    const auto header = header_bytes(spec_, static_cast<uint32_t>(bytes_on_disk_));
    auto sized = pwrite_all(fd_, header, 0);
    const int fd = std::exchange(fd_, -1);
    const int closed = ::close(fd);
    const int close_errno = errno;
    if (!flushed) return flushed;
    if (!sized) return sized;
    if (closed != 0) return err(os_error_text(close_errno));
    const uint64_t samples_on_disk = bytes_on_disk_ / 2;
    if (samples_on_disk % spec_.channels != 0)
        return err("the WAV file holds " + std::to_string(samples_on_disk) +
                   " samples, not a whole number of frames of " + std::to_string(spec_.channels) +
                   " channels");
    return {};
}

// ---- reader ----

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    WavReader r;
    r.fd_ = fd;  // closed by r's destructor on every failure below

    std::array<uint8_t, 12> riff{};
    auto got = read_exact(fd, riff.data(), riff.size(), "not a RIFF/WAVE file");
    if (!got) return std::move(got).take_error();
    if (!*got || std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return err("not a RIFF/WAVE file");

    bool have_format = false;
    uint16_t tag = 0;
    for (;;) {
        std::array<uint8_t, 8> chunk{};
        auto more = read_exact(fd, chunk.data(), chunk.size(), "the WAV file ends inside a chunk header");
        if (!more) return std::move(more).take_error();
        if (!*more) return err("the WAV file has no data chunk");
        const uint32_t size = get32(chunk.data() + 4);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            if (size < 16) return err("the WAV format chunk is too short");
            // The fields read lie in the first 40 bytes; the rest is skipped, never held: the size is the
            // file's word, up to 4 GiB.
            std::array<uint8_t, 40> fmt{};
            const uint32_t kept = std::min<uint32_t>(size, fmt.size());
            auto full = read_exact(fd, fmt.data(), kept, "the WAV file ends inside its format chunk");
            if (!full) return std::move(full).take_error();
            if (!*full) return err("the WAV file ends inside its format chunk");
            if (size > kept) {
                auto left = bytes_left(fd);
                if (!left) return std::move(left).take_error();
                if (*left < size - kept) return err("the WAV file ends inside its format chunk");
                if (auto s = skip(fd, size - kept); !s) return std::move(s).take_error();
            }
            tag = get16(fmt.data());
            r.spec_.channels = get16(fmt.data() + 2);
            r.spec_.sample_rate = get32(fmt.data() + 4);
            r.spec_.bits_per_sample = get16(fmt.data() + 14);
            if (tag == static_cast<uint16_t>(WavFormat::Extensible)) {
                if (size < 40) return err("the WAV extensible format chunk is too short");
                tag = get16(fmt.data() + 24);  // the sub-format GUID starts with the format code
            }
            if (tag != static_cast<uint16_t>(WavFormat::Pcm) &&
                tag != static_cast<uint16_t>(WavFormat::Float))
                return err("unsupported WAV format tag " + std::to_string(tag));
            r.spec_.is_float = tag == static_cast<uint16_t>(WavFormat::Float);
            if (r.spec_.channels == 0) return err("the WAV file has no channels");
            if (size % 2 == 1) {
                if (auto s = skip(fd, 1); !s) return std::move(s).take_error();
            }
            have_format = true;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!have_format) return err("the WAV data chunk comes before its format chunk");
            const uint32_t bytes_per_sample = (r.spec_.bits_per_sample + 7u) / 8u;
            r.total_samples_ = bytes_per_sample == 0 ? 0 : size / bytes_per_sample;
            break;
        } else {
            if (auto s = skip(fd, uint64_t{size} + (size % 2)); !s) return std::move(s).take_error();
        }
    }
    r.buffer_.resize(kBufferBytes);
    return r;
}

WavReader::WavReader(WavReader&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      spec_(o.spec_),
      total_samples_(o.total_samples_),
      samples_read_(o.samples_read_),
      buffer_(std::move(o.buffer_)),
      pos_(o.pos_),
      end_(o.end_) {}

WavReader& WavReader::operator=(WavReader&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        spec_ = o.spec_;
        total_samples_ = o.total_samples_;
        samples_read_ = o.samples_read_;
        buffer_ = std::move(o.buffer_);
        pos_ = o.pos_;
        end_ = o.end_;
    }
    return *this;
}

WavReader::~WavReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Refills the buffer so that it holds at least the given number of unread bytes, or fewer at end of file.
Result<size_t> WavReader::fill(size_t at_least) {
    if (end_ - pos_ >= at_least) return end_ - pos_;
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < at_least) {
        const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        if (n == 0) break;
        end_ += static_cast<size_t>(n);
    }
    return end_;
}

Result<std::optional<int16_t>> WavReader::next_sample() {
    if (spec_.is_float || spec_.bits_per_sample != 16) {
        return err("the WAV file holds " + std::to_string(spec_.bits_per_sample) + "-bit " +
                   (spec_.is_float ? "float" : "integer") + " samples, not 16-bit integers");
    }
    if (samples_read_ >= total_samples_) return std::optional<int16_t>{};
    if (fd_ < 0) return err("the WAV reader is closed");
    auto held = fill(2);
    if (!held) return std::move(held).take_error();
    if (*held < 2) return err("the WAV file ends before the end of its data chunk");
    const int16_t s = static_cast<int16_t>(get16(buffer_.data() + pos_));
    pos_ += 2;
    ++samples_read_;
    return std::optional<int16_t>{s};
}

Result<size_t> WavReader::read_samples(std::span<int16_t> out) {
    if (spec_.is_float || spec_.bits_per_sample != 16) return std::move(next_sample()).take_error();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), total_samples_ - samples_read_));
    size_t got = 0;
    while (got < want) {
        if (fd_ < 0) return err("the WAV reader is closed");
        auto held = fill(2);
        if (!held || *held < 2) {
            if (got > 0) break;  // the samples before the failure; the failure comes with the next call
            if (!held) return std::move(held).take_error();
            return err("the WAV file ends before the end of its data chunk");
        }
        const size_t n = std::min(want - got, (end_ - pos_) / 2);
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(out.data() + got, buffer_.data() + pos_, 2 * n);
        else
            for (size_t i = 0; i < n; ++i) out[got + i] = static_cast<int16_t>(get16(buffer_.data() + pos_ + 2 * i));
        pos_ += 2 * n;
        got += n;
        samples_read_ += n;
    }
    return got;
}

}  // namespace tw::recording

namespace tw::recording {

bool remove_wav_without_samples(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return false;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    // Nothing past a header: the file is empty, or its header counts no samples and nothing follows it.
    bool empty = size == 0;
    if (!empty && size <= 68) {
        auto reader = WavReader::open(path);
        empty = reader && reader->total_samples() == 0;
    }
    if (!empty) return false;
    std::filesystem::remove(path, ec);
    return !ec;
}

}  // namespace tw::recording
