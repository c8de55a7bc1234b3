#include "recording/wav_repair.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/os_error.hpp"
#include "recording/wav.hpp"

namespace tw::recording {

namespace {

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// KSDATAFORMAT_SUBTYPE_PCM as stored in the file.
constexpr std::array<uint8_t, 16> kSubtypePcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Header {
    uint32_t size = 0;  // 44 or 68
    WavSpec spec;
};

// The header as `WavWriter` lays it out, or none.
std::optional<Header> our_header(const uint8_t* h, size_t n) {
    if (n < 44 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0)
        return std::nullopt;
    const uint32_t fmt_size = le32(h + 16);
    const uint16_t tag = le16(h + 20);
    Header out;
    if (fmt_size == 16 && tag == 1) {
        out.size = 44;
    } else if (fmt_size == 40 && tag == 0xFFFE && n >= 68 &&
               std::memcmp(h + 44, kSubtypePcm.data(), 16) == 0) {
        out.size = 68;
    } else {
        return std::nullopt;
    }
    if (std::memcmp(h + out.size - 8, "data", 4) != 0) return std::nullopt;
    out.spec.channels = le16(h + 22);
    out.spec.sample_rate = le32(h + 24);
    out.spec.bits_per_sample = le16(h + 34);
    if (out.spec.channels == 0 || out.spec.bits_per_sample != 16 || le16(h + 32) != out.spec.channels * 2)
        return std::nullopt;
    return out;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<WavRepair> repair_wav_header(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (f.fd < 0) return err(os_error_text(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return err(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return WavRepair{};
    if (st.st_nlink != 1) {
        WavRepair linked;
        linked.linked = true;
        return linked;
    }
    // A writer holds its file locked for as long as it writes it.
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return WavRepair{};
        return err(os_error_text(errno));
    }
    std::array<uint8_t, 68> h{};
    const ssize_t n = ::pread(f.fd, h.data(), h.size(), 0);
    if (n < 0) return err(os_error_text(errno));
    const auto header = our_header(h.data(), static_cast<size_t>(n));
    if (!header) return WavRepair{};

    const uint64_t block = uint64_t{header->spec.channels} * 2;
    const auto file_size = static_cast<uint64_t>(st.st_size);
    const uint64_t on_disk = file_size > header->size ? file_size - header->size : 0;
    const uint64_t data = std::min(on_disk, wav_data_limit(header->spec)) / block * block;
    const auto riff = static_cast<uint32_t>(data + header->size - 8);
    WavRepair outcome;
    if (header->spec.sample_rate != 0) outcome.seconds = double(data) / double(block) / double(header->spec.sample_rate);
    if (le32(h.data() + 4) == riff && le32(h.data() + header->size - 4) == data && on_disk == data)
        return outcome;

    if (on_disk > data && ::ftruncate(f.fd, static_cast<off_t>(header->size + data)) != 0)
        return err(os_error_text(errno));
    uint8_t size[4];
    put32(size, riff);
    if (::pwrite(f.fd, size, 4, 4) != 4) return err(os_error_text(errno));
    put32(size, static_cast<uint32_t>(data));
    if (::pwrite(f.fd, size, 4, header->size - 4) != 4) return err(os_error_text(errno));
    if (::fsync(f.fd) != 0) return err(os_error_text(errno));
    outcome.repaired = true;
    return outcome;
}

}  // namespace tw::recording
