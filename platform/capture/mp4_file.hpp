// The MP4 files the encoder writes: the fragmented form a recording has while it is written (ftyp, a moov
// without samples, then one moof + mdat pair per fragment), its conversion into an ordinary MP4 with the
// index at the front (a remux: the packets are copied, nothing is encoded again), and the repair of a file
// whose writer died.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/encoder.hpp"

namespace tw::platform {

// An open file with an exclusive flock on it, held until it is closed. Writers of recordings hold one for as
// long as they write, and the repair passes over files whose lock is taken.
class LockedFile {
  public:
    // Opens (creating and truncating it) for writing and reading, and locks it.
    static Result<LockedFile> create(const std::filesystem::path& path);
    // Opens an existing regular file for reading and writing without following a link, and locks it without
    // waiting; none when its writer still holds it.
    static Result<std::optional<LockedFile>> open_unless_locked(const std::filesystem::path& path);

    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    int fd() const { return fd_; }

  private:
    explicit LockedFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The top-level boxes of an MP4 file.
struct Mp4Layout {
    bool fragmented = false;   // its moov announces fragments (mvex)
    uint64_t whole_bytes = 0;  // the length of the leading boxes that are whole: a moof whose mdat is cut,
                               // and everything after it, lies past it
    uint64_t fragments = 0;  // moof + mdat pairs within whole_bytes
};

Result<Mp4Layout> read_mp4_layout(int fd);

// "beside.mp4.remux": where the remux writes before the result is renamed over the original.
std::filesystem::path remux_temp_path(const std::filesystem::path& mp4);

struct RemuxResult {
    double seconds = 0.0;  // the end of the latest packet
};

// Rewrites the file as an ordinary MP4 with its index at the front: its packets are copied into the temporary
// file beside it, which is synced and renamed over it. On failure the temporary file goes and the original
// stays as it was; `write_reason` then holds the system's reason when it was a write that failed (the disk
// full, the folder read-only), as opposed to a file that could not be read.
Result<RemuxResult> remux_to_plain_mp4(const std::filesystem::path& mp4,
                                       std::optional<std::string>* write_reason);

// Cuts a fragmented file held open (and locked) as `file` back to its whole fragments and remuxes it in
// place. Not fragmented: left alone (`repaired` false).
Result<RepairOutcome> repair_fragmented_mp4(const std::filesystem::path& mp4, const LockedFile& file);

}  // namespace tw::platform
