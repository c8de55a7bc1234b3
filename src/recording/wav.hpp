// WAV files: a buffered writer of 16-bit integer PCM and a streaming reader of 16-bit samples.
//
// Header forms written:
// - 1 or 2 channels: the plain 44-byte header (16-byte "fmt " chunk, format tag 1).
// - 3 channels or more: WAVE_FORMAT_EXTENSIBLE (40-byte "fmt " chunk, 68 bytes before the samples) with
//   cbSize 22, 16 valid bits, the integer PCM sub-format and a channel mask naming the first
//   min(channels, 18) speaker positions (FL, FR, FC, LFE, BL, BR, ...), so 6 channels give the usual 5.1
//   mask 0x3F and more than 18 channels leave the positions past the 18th unassigned.
// Every field is little-endian. While the file is written, every half second of audio the buffered samples go
// to the file and the RIFF and data sizes are brought up to date, so a process that dies leaves a valid file
// that lacks at most the last half second; the sizes are exact once the file is finalised. The file is locked
// (flock) while it is written, so that the repair of unfinished recordings (recording/recovery) passes it by.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tw::recording {

// The start of the error a write past the 32-bit size fields gives: the file is full, not failing.
inline constexpr const char* kWavDataLimitReached = "WAV data limit reached";
bool is_wav_data_limit(const std::string& error);

enum class WavFormat : uint16_t { Pcm = 1, Float = 3, Extensible = 0xFFFE };  // the header's format tag

struct WavSpec {
    uint16_t channels = 1;
    uint32_t sample_rate = 48000;
    uint16_t bits_per_sample = 16;
    bool is_float = false;  // integer PCM unless set
    bool operator==(const WavSpec&) const = default;
};

// The most sample bytes a data chunk can hold in this format: the RIFF size (data + header - 8) must fit in
// 32 bits; rounded down to whole frames so that a file cut at the limit still finalises.
uint64_t wav_data_limit(const WavSpec& spec);

// Writer of 16-bit integer PCM. Buffered, move-only. The destructor finalizes an unfinished file (errors
// ignored). Appending stops before the data would pass the 32-bit size fields: the write then fails with
// "WAV data limit reached" and one line is logged for the file.
class WavWriter {
  public:
    // Creates (truncates) the file and writes its header. Refuses a format that is not 16-bit integer PCM or
    // has no channels. A header that cannot be written (the disk is full) leaves no file behind; a symbolic
    // link at the path is refused (never followed).
    static Result<WavWriter> create(const std::filesystem::path& path, const WavSpec& spec);
    // The same with a smaller limit on the sample bytes (rounded down to whole frames), for tests of the
    // stop.
    static Result<WavWriter> create(const std::filesystem::path& path, const WavSpec& spec,
                                    uint64_t data_limit_bytes);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter();

    Result<void> write_sample(int16_t sample);             // one sample, buffered
    Result<void> write_samples(std::span<const int16_t>);  // many, in order; stops at the first failure
    // Sizes into the header, flush, close. Fails when the samples written are not a whole number of frames
    // (the header still gets the sizes of what was written), or on an I/O failure.
    Result<void> finalize();

    const WavSpec& spec() const { return spec_; }
    uint64_t samples_written() const { return samples_written_; }
    // The whole frames that reached the file, and their length in seconds.
    uint64_t frames_on_disk() const { return bytes_on_disk_ / (uint64_t{spec_.channels} * 2); }
    double seconds_on_disk() const {
        return spec_.sample_rate ? static_cast<double>(frames_on_disk()) / spec_.sample_rate : 0.0;
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    WavWriter() = default;
    Result<void> flush();
    // Flushes and writes the sizes of the whole frames on disk into the header; due every second of audio.
    Result<void> checkpoint();
    Result<void> checkpoint_when_due();

    int fd_ = -1;
    std::filesystem::path path_;
    WavSpec spec_;
    uint32_t header_size_ = 44;
    uint64_t data_limit_ = 0;
    uint64_t samples_written_ = 0;  // samples accepted (buffered or on disk)
    uint64_t bytes_on_disk_ = 0;    // sample bytes that reached the file
    uint64_t checkpoint_every_ = 0;  // samples in half a second of audio
    uint64_t next_checkpoint_ = 0;  // the count of samples written at which the next checkpoint is due
    bool limit_logged_ = false;
    std::vector<uint8_t> buffer_;
};

// Removes the file when it holds no sound: empty, or a WAV header without samples (what a recording leaves
// when its first write already failed). True when it was removed; a link is never followed.
bool remove_wav_without_samples(const std::filesystem::path& path);

// Reader: the header (channels, rate, bits, float or integer; total samples over all channels from the data
// chunk's size), then the samples one at a time as 16-bit integers. A file whose samples are not 16-bit
// integers yields an error at its first sample. Buffered, streaming: memory does not grow with the file.
class WavReader {
  public:
    static Result<WavReader> open(const std::filesystem::path& path);

    WavReader(WavReader&& other) noexcept;
    WavReader& operator=(WavReader&& other) noexcept;
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;
    ~WavReader();

    const WavSpec& spec() const { return spec_; }
    uint64_t total_samples() const { return total_samples_; }

    // The next sample; nullopt at the end of the data; an error text on a read failure (a file shorter than
    // its data chunk says included) or a non-16-bit file.
    Result<std::optional<int16_t>> next_sample();
    // Up to out.size() next samples into out; fewer only at the end of the data (0 there). A failure after
    // some samples were read gives those samples, and the failure with the next call.
    Result<size_t> read_samples(std::span<int16_t> out);

  private:
    WavReader() = default;
    Result<size_t> fill(size_t at_least);

    int fd_ = -1;
    WavSpec spec_;
    uint64_t total_samples_ = 0;
    uint64_t samples_read_ = 0;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;  // next unread byte of buffer_
    size_t end_ = 0;  // bytes held in buffer_
};

}  // namespace tw::recording
