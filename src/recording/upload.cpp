#include "recording/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "net/url.hpp"

namespace tw::recording {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOutsideDataFolder = "not a regular file inside the application data folder";
// What is kept of each of curl's streams for the error text: the end, where curl's message and the end of
// the server's answer stand.
constexpr size_t kOutputTail = 64 * 1024;
// curl's code for an operation that timed out: here a connection not made or a transfer that stood still.
constexpr int kCurlTimedOut = 28;
// What curl writes after the server's answer on standard output: the answer's status, three digits ("000"
// when there was none).
constexpr const char* kStatusFormat = "%{http_code}";
constexpr size_t kStatusDigits = 3;

bool has_control_character(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// The system calls would stop at a NUL byte and act on another path than the one given: refused, in the
// words of the file-system plug-in.
Result<void> refuse_nul(const std::string& path) {
    if (path.find('\0') != std::string::npos) return err("forbidden path: " + path);
    return {};
}

// Takes the status that curl wrote after the answer's body off the end of its output; none when the output
// does not end with one (curl ended before a transfer, or was killed).
std::optional<int> take_status(std::string& out) {
    if (out.size() < kStatusDigits) return std::nullopt;
    int status = 0;
    for (size_t i = out.size() - kStatusDigits; i < out.size(); ++i) {
        if (out[i] < '0' || out[i] > '9') return std::nullopt;
        status = status * 10 + (out[i] - '0');
    }
    out.resize(out.size() - kStatusDigits);
    return status;
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// A folder inside the data folder, held open, and the name of an entry in it. `error` is set when the
// folder could not be reached (ENOENT and the like); `outside` when it lies elsewhere, or when a folder on
// the way had been swapped for a link by the time it was opened.
struct Entry {
    std::error_code error;
    bool outside = false;
    UniqueFd folder;
    std::string name;
};

// Opens the folder that holds `path` (resolved, following links, as it is at this moment) when it lies
// inside the data folder. The folder is opened by walking down from the data folder one name at a time,
// never following a link, so a folder swapped for a link after the check leads nowhere. What is later done
// to the entry is done through the held folder: whatever the names become meanwhile, it stays inside.
Entry open_entry(const fs::path& data_folder, const fs::path& path) {
    Entry out;
    fs::path parent = path.parent_path();
    out.name = path.filename().string();
    if (out.name.empty() || out.name == "." || out.name == "..") {
        out.outside = true;
        return out;
    }
    if (parent.empty()) parent = ".";
    const fs::path resolved = fs::canonical(parent, out.error);
    if (out.error) return out;
    std::error_code ec;
    const fs::path folder = data_folder.empty() ? fs::path() : fs::canonical(data_folder, ec);
    if (ec || folder.empty()) {
        out.outside = true;
        return out;
    }
    const auto [f, r] = std::mismatch(folder.begin(), folder.end(), resolved.begin(), resolved.end());
    if (f != folder.end()) {
        out.outside = true;
        return out;
    }
    UniqueFd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) {
        out.error = std::error_code(errno, std::generic_category());
        return out;
    }
    for (auto step = r; step != resolved.end(); ++step) {
        UniqueFd next(::openat(at.get(), step->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            const int code = errno;
            if (code == ELOOP || code == ENOTDIR)
                out.outside = true;  // no longer the folder that was checked
            else
                out.error = std::error_code(code, std::generic_category());
            return out;
        }
        at = std::move(next);
    }
    out.folder = std::move(at);
    return out;
}

}  // namespace

bool is_http_url(std::string_view url) {
    if (has_control_character(url)) return false;
    return tw::net::parse_url(url, {{"http", "https"}, /*user_info=*/true, /*raw_target=*/true})
        .endpoint.has_value();
}

std::vector<std::string> curl_upload_args(const std::string& file, const std::string& url,
                                          const std::string& content_type, std::chrono::seconds stall_limit) {
    const std::string seconds = std::to_string(stall_limit.count());
    return {"--silent",
            "--show-error",
            "--fail-with-body",
            "--globoff",
            "--proto",
            "=http,https",
            "--connect-timeout",
            seconds,
            "--speed-limit",
            "1",
            "--speed-time",
            seconds,
            "--write-out",
            kStatusFormat,
            "-X",
            "PUT",
            "-H",
            "Content-Type: " + content_type,
            "--upload-file",
            file,
            "--url",
            url};
}

Result<void> run_curl_upload(platform::Processes& processes, const fs::path& data_folder,
                             const std::string& file_path, const std::string& upload_url,
                             const std::string& content_type, std::chrono::seconds stall_limit,
                             const UploadProgress& progress) {
    if (auto nul = refuse_nul(file_path); !nul) return nul;
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(file_path), ec);
    if (ec) return err("file does not exist: " + file_path);
    const std::string refused = "refused to upload " + file_path + ": ";
    const Entry entry = open_entry(data_folder, canonical);
    if (entry.error) return err("file does not exist: " + file_path);
    if (entry.outside) return err(refused + kOutsideDataFolder);
    // The file itself, never through a link, and only a regular file; curl reads this very file through the
    // descriptor, whatever happens to the names meanwhile. No blocking open of a FIFO put in its place.
    UniqueFd file(::openat(entry.folder.get(), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        const int code = errno;
        if (code == ENOENT) return err("file does not exist: " + file_path);
        if (code == ELOOP) return err(refused + kOutsideDataFolder);
        return err(refused + os_error_text(code));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return err(refused + os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err(refused + kOutsideDataFolder);
    // Another name of the same file may lie anywhere on the file system, outside the data folder too.
    if (st.st_nlink != 1)
        return err(refused + "the file has " + std::to_string(st.st_nlink) +
                   " hard links, and only a file with one link inside the application data folder is sent");
    if (!is_http_url(upload_url)) return err(refused + "the upload URL is not an http or https URL");
    if (has_control_character(content_type)) return err(refused + "the content type holds a control character");

    const auto total = static_cast<uint64_t>(st.st_size);
    platform::ProcessOptions options;
    // The answer's status follows the body's tail.
    options.output_tail = kOutputTail + kStatusDigits;
    options.inherited_fds = {file.get()};
    if (progress) {
        progress(0, total);
        options.read_progress = [&progress, total](uint64_t read) { progress(std::min(read, total), total); };
    }
    auto ran = processes.run("curl", curl_upload_args("/dev/fd/3", upload_url, content_type, stall_limit), options);
    if (!ran) {
        const std::string& why = ran.error();
        const std::string not_found = os_error_text(ENOENT);
        return err("failed to spawn curl: " + (why == not_found ? std::string("program not found") : why));
    }
    const bool exited = ran->status.kind == platform::ExitStatus::Kind::exited;
    const std::optional<int> status = exited ? take_status(ran->stdout_bytes) : std::nullopt;
    std::string why;
    if (ran->status.success()) {
        // curl follows no redirect and counts only an answer of 400 or more as a failure: a redirect, or
        // anything else outside 2xx, stores nothing.
        if (status && *status >= 200 && *status <= 299) {
            if (progress) progress(total, total);
            return {};
        }
        why = !status ? std::string("curl reported no answer from the server\n")
                      : "the requested URL returned error: " + std::to_string(*status) +
                            (*status >= 300 && *status <= 399 ? " (redirects are not followed)\n" : "\n");
    } else if (exited && ran->status.value == kCurlTimedOut) {
        why = "the upload made no progress for " + std::to_string(stall_limit.count()) +
              " seconds and was stopped; ";
    }
    const std::string code = exited ? "Some(" + std::to_string(static_cast<int32_t>(ran->status.value)) + ")"
                                    : std::string("None");
    return err("curl upload failed (status " + code + "): " + why + utf8_lossy(ran->stderr_bytes) +
               utf8_lossy(ran->stdout_bytes));
}

Result<void> delete_local_file(const fs::path& data_folder, const std::string& file_path) {
    if (auto nul = refuse_nul(file_path); !nul) return nul;
    const std::string failed = "failed to delete " + file_path + ": ";
    fs::path path(file_path);
    const std::string last = path.filename().string();
    if (last.empty() || last == "." || last == "..") {
        // No name of its own ("dir/", "dir/.."): what it names, which is a folder or nothing.
        std::error_code ec;
        path = fs::canonical(path, ec);
        if (ec) return err(failed + os_error_text(ec));
    }
    const Entry entry = open_entry(data_folder, path);
    if (entry.error) return err(failed + os_error_text(entry.error));
    if (entry.outside) return err(failed + kOutsideDataFolder);
    // The entry itself: a link goes, never what it points to.
    struct stat st {};
    if (::fstatat(entry.folder.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return err(failed + os_error_text(errno));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return err(failed + kOutsideDataFolder);
    // Without AT_REMOVEDIR a folder put in its place meanwhile is not removed.
    if (::unlinkat(entry.folder.get(), entry.name.c_str(), 0) != 0) return err(failed + os_error_text(errno));
    return {};
}

}  // namespace tw::recording
