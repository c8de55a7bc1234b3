#include "dictate/model_download.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/test_settings.hpp"
#include "config/build_settings.hpp"
#include "config/paths.hpp"
#include "net/https_client.hpp"

namespace tw::dictate {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kProgressStep = 256 * 1024;

// A test setting of the tests' builds, else the build's own value.
std::string setting(const char* name, const char* built_in) {
    return test_setting(name).value_or(built_in);
}

bool is_sha256_hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The SHA-256 of the bytes written so far, carried across a resumed transfer.
class Digest {
  public:
    Digest() { reset(); }
    void reset() { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void add(const void* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx_.get(), md, &len);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < len; ++i) {
            out += digits[md[i] >> 4];
            out += digits[md[i] & 15];
        }
        return out;
    }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_{EVP_MD_CTX_new()};
};

std::string errno_text() {
    return std::strerror(errno);
}

// The partial file, opened for appending; what it holds is hashed first.
class PartFile {
  public:
    explicit PartFile(fs::path path) : path_(std::move(path)) {}
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Opens the file (0600; a regular file, never through a link), keeping what it holds when `keep`; the
    // bytes kept.
    Result<uint64_t> open(bool keep, Digest& digest) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (keep ? 0 : O_TRUNC), 0600);
        if (fd_ < 0) return disk_error();
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return disk_error();
        if (!S_ISREG(st.st_mode)) return err("failed to write " + path_.string() + ": not a regular file");
        uint64_t kept = 0;
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return disk_error();
            if (n == 0) break;
            digest.add(buf, static_cast<size_t>(n));
            kept += static_cast<uint64_t>(n);
        }
        return kept;
    }

    Result<void> truncate() {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return disk_error();
        return {};
    }

    Result<void> append(const uint8_t* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return disk_error();
            data += n;
            size -= static_cast<size_t>(n);
        }
        return {};
    }

    Result<void> finish() {
        int fd = std::exchange(fd_, -1);
        bool synced = ::fsync(fd) == 0;
        bool closed = ::close(fd) == 0;
        if (!synced || !closed) return disk_error();
        return {};
    }

    Error disk_error() const { return err("failed to write " + path_.string() + ": " + errno_text()); }

  private:
    fs::path path_;
    int fd_ = -1;
};

}  // namespace

ModelSource model_source() {
    return {setting("TALLOWICK_SPEECH_MODEL_URL", config::build::kSpeechModelUrl),
            setting("TALLOWICK_SPEECH_MODEL_SHA256", config::build::kSpeechModelSha256)};
}

Result<fs::path> model_download_dir() {
    auto dir = app_data_dir();
    if (!dir) return dir;
    return *dir / "models";
}

Result<fs::path> downloaded_model_path() {
    auto dir = model_download_dir();
    if (!dir) return dir;
    return *dir / kModelFileName;
}

Result<fs::path> download_model(const ModelDownload& d,
                                const std::function<void(const DownloadProgress&)>& progress) {
    auto failed = [](const std::string& why) { return err("Speech model download failed: " + why); };
    if (!is_sha256_hex(d.source.sha256))
        return failed("the pinned SHA-256 \"" + d.source.sha256 + "\" is not 64 hexadecimal digits");
    const std::string expected = lower(d.source.sha256);

    net::HttpsSettings settings;
    settings.extra_trust_anchors_pem = d.extra_trust_anchors_pem;
    settings.connect_timeout = d.timeout;
    settings.read_timeout = d.timeout;
    settings.user_agent = d.user_agent;
    settings.address_name = "speech model address";
    auto client = net::HttpsClient::create(std::move(settings));
    if (!client) return failed(client.error());

    std::error_code ec;
    fs::create_directories(d.folder, ec);
    if (ec) return failed("failed to create " + d.folder.string() + ": " + ec.message());
    const fs::path final_path = d.folder / kModelFileName;
    const fs::path part_path = d.folder / (std::string(kModelFileName) + ".part");

    Digest digest;
    PartFile part(part_path);
    const auto part_size = fs::file_size(part_path, ec);
    auto kept = part.open(!ec && part_size <= d.size_limit, digest);
    if (!kept) {
        fs::remove(part_path, ec);
        return failed(kept.error());
    }

    DownloadProgress sent{*kept, std::nullopt};
    uint64_t reported = 0;
    bool answered = false;
    bool ranges = false;
    bool write_failed = false;  // the disk's failure, not the transfer's
    bool too_large = false;
    auto report = [&](bool force) {
        if (!progress || (!force && sent.received - reported < kProgressStep)) return;
        reported = sent.received;
        progress(sent);
    };

    net::HttpsClient::Sink sink;
    sink.answered = [&](bool resumed, bool takes_ranges) {
        answered = true;
        ranges = takes_ranges;
        if (!resumed) sent.received = 0;
    };
    sink.started = [&](std::optional<uint64_t> length) -> Result<void> {
        if (sent.received == 0 && *kept > 0) {
            // The server sent the whole file again: start over.
            digest.reset();
            if (auto r = part.truncate(); !r) {
                write_failed = true;
                return r;
            }
        }
        if (length) sent.total = sent.received + *length;
        if (sent.total && *sent.total > d.size_limit) {
            too_large = true;
            return err("the file is larger than " + std::to_string(d.size_limit) + " bytes");
        }
        report(true);
        return {};
    };
    sink.chunk = [&](std::span<const uint8_t> chunk) -> Result<void> {
        if (sent.received + chunk.size() > d.size_limit) {
            too_large = true;
            return err("the file is larger than " + std::to_string(d.size_limit) + " bytes");
        }
        if (auto r = part.append(chunk.data(), chunk.size()); !r) {
            write_failed = true;
            return r;
        }
        digest.add(chunk.data(), chunk.size());
        sent.received += chunk.size();
        report(false);
        return {};
    };

    auto got = (*client)->get_stream(d.source.url, sink, *kept);
    if (got) {
        if (auto r = part.finish(); !r) {
            got = std::move(r);
            write_failed = true;
        }
    }
    if (!got) {
        // A cut transfer of a file the server serves by range is resumed by the next call, and a failure
        // before any answer leaves the partial file as it was; anything else starts over then.
        if (write_failed || too_large || (answered && !ranges) || sent.received == 0)
            fs::remove(part_path, ec);
        return failed(got.error());
    }
    const std::string actual = digest.hex();
    if (actual != expected) {
        fs::remove(part_path, ec);
        return failed("the file's SHA-256 is " + actual + ", not the pinned " + expected);
    }
    fs::rename(part_path, final_path, ec);
    if (ec) {
        fs::remove(part_path, ec);
        return failed("failed to move the model into place at " + final_path.string() + ": " + ec.message());
    }
    if (int dir = ::open(d.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    sent.total = sent.received;
    report(true);
    return final_path;
}

}  // namespace tw::dictate
