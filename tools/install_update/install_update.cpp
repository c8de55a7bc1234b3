#include "install_update.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "updater_minisign.hpp"

extern char** environ;

namespace tw::install_update {

namespace fs = std::filesystem;

namespace {

std::string os_text(int code) { return std::strerror(code); }

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The private folder and the copy in it, removed when it goes.
struct WorkFolder {
    fs::path path;
    ~WorkFolder() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct Ran {
    int status = -1;  // the exit status; -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// Runs a program with its standard input empty and both outputs kept (the last 64 KiB of each), in an
// environment of the helper's own: a fixed PATH, the caller's language, and no questions asked.
std::optional<Ran> run(const std::vector<std::string>& args, std::string& failure) {
    auto cannot = [&](int code) -> std::optional<Ran> {
        failure = "cannot run " + args[0] + ": " + os_text(code);
        return std::nullopt;
    };
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return cannot(errno);
    Fd out_read(out[0]), out_write(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) return cannot(errno);
    Fd err_read(err[0]), err_write(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive",
                                    "APT_LISTCHANGES_FRONTEND=none"};
    for (const char* keep : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> owned = args;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return cannot(rc);
    for (Fd* write_end : {&out_write, &err_write}) {
        ::close(write_end->fd);
        write_end->fd = -1;
    }

    Ran ran;
    constexpr size_t kKeep = 64 * 1024;
    pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    std::string* into[2] = {&ran.out, &ran.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[8192];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            into[i]->append(buf, static_cast<size_t>(n));
            if (into[i]->size() > kKeep) into[i]->erase(0, into[i]->size() - kKeep);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// The last words of a program that failed, on one line: its standard error's last lines, else its standard
// output's, their line breaks turned into blanks.
std::string last_words(const Ran& ran) {
    std::string words = trimmed(ran.err);
    if (words.empty()) words = trimmed(ran.out);
    constexpr size_t kShown = 2000;
    if (words.size() > kShown) words = "..." + words.substr(words.size() - kShown);
    for (char& c : words)
        if (c == '\n' || c == '\r') c = ' ';
    return words;
}

// A Debian version's characters (dpkg's rule), so the text can go into a file name.
bool plain_version(const std::string& v) {
    if (v.empty() || v.size() > 128 || !(v[0] >= '0' && v[0] <= '9')) return false;
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
              c == '~' || c == '-' || c == ':'))
            return false;
    return true;
}

Outcome fail(int status, std::string message) { return Outcome{status, std::move(message)}; }

// Copies the file as it is now into the private folder, refusing more than `limit` bytes.
Outcome copy_package(const fs::path& from, const fs::path& to, uint64_t limit) {
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.fd < 0) return fail(kUnreadable, "cannot open the update package " + from.string() + ": " + os_text(errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(kUnreadable, "the update package " + from.string() + " is not a regular file");
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) return fail(kFailed, "cannot create " + to.string() + ": " + os_text(errno));
    uint64_t copied = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(kUnreadable, "cannot read the update package: " + os_text(errno));
        if (n == 0) break;
        copied += static_cast<uint64_t>(n);
        if (copied > limit) {
            const std::string size = limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                             : std::to_string(limit) + " bytes";
            return fail(kUnreadable, "the update package is larger than " + size);
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.fd, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return fail(kFailed, "cannot write " + to.string() + ": " + os_text(errno));
            done += w;
        }
    }
    if (::fchmod(out.fd, 0644) != 0 || ::close(out.fd) != 0) {
        out.fd = -1;
        return fail(kFailed, "cannot write " + to.string() + ": " + os_text(errno));
    }
    out.fd = -1;
    return {};
}

// The control fields "Package" and "Version" of the copy.
Outcome read_fields(const Options& o, const fs::path& deb, std::string& package, std::string& version) {
    std::string failure;
    auto ran = run({o.dpkg_deb, "--field", deb.string(), "Package", "Version"}, failure);
    if (!ran) return fail(kFailed, failure);
    if (ran->status != 0) return fail(kWrongPackage, "the update is no Debian package: " + last_words(*ran));
    size_t start = 0;
    while (start < ran->out.size()) {
        size_t end = ran->out.find('\n', start);
        std::string line = ran->out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.starts_with("Package: ")) package = trimmed(line.substr(9));
        if (line.starts_with("Version: ")) version = trimmed(line.substr(9));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// The version of the package installed now; empty when it is not installed.
std::string installed_version(const Options& o) {
    std::string failure;
    auto ran = run({o.dpkg_query, "--show", "--showformat=${db:Status-Status} ${Version}", o.package}, failure);
    if (!ran || ran->status != 0) return {};
    const std::string text = trimmed(ran->out);
    constexpr std::string_view kInstalled = "installed ";
    return text.starts_with(kInstalled) ? text.substr(kInstalled.size()) : std::string();
}

}  // namespace

Outcome install(const Options& o, const Request& r) {
    if (!r.file.is_absolute()) return fail(kUsage, "the update package's path is not absolute: " + r.file.string());
    if (!plain_version(r.version)) return fail(kUsage, "not a package version: \"" + r.version + "\"");
    auto key = host::updater::parse_public_key(o.pubkey);
    if (!key) return fail(kFailed, "the built-in update key cannot be read: " + key.error());
    auto sig = host::updater::parse_signature(r.signature);
    if (!sig) return fail(kBadSignature, "the update package's signature cannot be read: " + sig.error());

    WorkFolder work;
    std::string pattern = (o.work_dir / "tallowick-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(kFailed, "cannot make a folder in " + o.work_dir.string() + ": " + os_text(errno));
    work.path = pattern;
    // Others may read the package (apt-get reads local packages as its own user), nobody else may write it.
    if (::chmod(work.path.c_str(), 0755) != 0) return fail(kFailed, "cannot set up " + work.path.string());
    const fs::path copy = work.path / (o.package + "_" + r.version + ".deb");
    if (auto copied = copy_package(r.file, copy, o.limit); copied.status != kInstalled) return copied;

    if (auto v = host::updater::verify_file(*key, *sig, copy); !v)
        return fail(kBadSignature, "the update package's signature does not hold: " + v.error());
    std::string package, version;
    if (auto read = read_fields(o, copy, package, version); read.status != kInstalled) return read;
    if (package != o.package || version != r.version)
        return fail(kWrongPackage, "the update package is " + package + " " + version + ", not the offered " +
                                       o.package + " " + r.version);
    if (const std::string installed = installed_version(o); !installed.empty()) {
        std::string failure;
        auto newer = run({o.dpkg, "--compare-versions", r.version, "gt", installed}, failure);
        if (!newer) return fail(kFailed, failure);
        if (newer->status != 0)
            return fail(kWrongPackage, "the update " + r.version + " is not newer than the installed " + installed);
    }

    std::string failure;
    auto ran = run({o.apt_get, "install", "--no-remove", "-y", copy.string()}, failure);
    if (!ran) return fail(kFailed, failure);
    if (ran->status != 0) {
        std::string code = ran->status < 0 ? "it did not end by itself" : "exit code " + std::to_string(ran->status);
        return fail(kAptFailed, "apt-get could not install the update (" + code + "): " + last_words(*ran));
    }
    return Outcome{kInstalled, "installed " + o.package + " " + r.version};
}

}  // namespace tw::install_update
