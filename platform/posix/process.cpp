#include "posix/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tw::platform::posix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); both end up here.
[[maybe_unused]] const char* error_text(const char* text, const char*) { return text; }
[[maybe_unused]] const char* error_text(int rc, const char* buf) { return rc == 0 ? buf : "Unknown error"; }

std::string os_error(int code) {
    char buf[256] = {};
    return std::string(error_text(strerror_r(code, buf, sizeof buf), buf)) + " (os error " +
           std::to_string(code) + ")";
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Moves a descriptor above the standard three, so that placing it on 0, 1 or 2 in the child always makes a
// new descriptor (one without close-on-exec).
Result<void> lift(Fd& fd) {
    if (fd.get() > 2) return {};
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return err(os_error(errno));
    fd = Fd(moved);
    return {};
}

Result<Pipe> make_pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return err(os_error(errno));
    Pipe pipe{Fd(p[0]), Fd(p[1])};
    if (auto r = lift(pipe.read); !r) return std::move(r).take_error();
    if (auto r = lift(pipe.write); !r) return std::move(r).take_error();
    return pipe;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The started child until it has been reaped; leaving early kills its group first, so nothing outlives us.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!reaped_) {
            kill_group();
            (void)wait_blocking();
        }
    }

    // The child leads its own group; the group exists as long as the child is not reaped, so the number
    // cannot name anyone else.
    void kill_group() {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }

    Result<int> wait_blocking() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) {
                reaped_ = true;  // nothing left to reap (another part of the process took it)
                return err(os_error(errno));
            }
        }
        reaped_ = true;
        return status;
    }

    // The status once the child has ended; nothing while it still runs.
    Result<std::optional<int>> try_wait() {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            reaped_ = true;
            return err(os_error(errno));
        }
        if (r == 0) return std::optional<int>{};
        reaped_ = true;
        return std::optional<int>{status};
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

std::string_view search_path(const ProcessOptions& options) {
    static constexpr std::string_view kDefault = "/bin:/usr/bin";
    if (options.environment) {
        for (const auto& e : *options.environment)
            if (std::string_view(e).starts_with("PATH=")) return std::string_view(e).substr(5);
        return kDefault;
    }
    const char* p = ::getenv("PATH");
    return p ? std::string_view(p) : kDefault;
}

// Starts the program the way execvp finds it: a name with a slash as it is, otherwise each PATH entry in turn
// (an empty entry is the working folder), going on past entries where it is missing or not permitted.
int spawn(pid_t& pid, const std::string& program, const SpawnSetup& setup, char* const argv[],
          char* const envp[], std::string_view path) {
    if (program.empty()) return ENOENT;
    if (program.find('/') != std::string::npos)
        return ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv, envp);
    int result = ENOENT;
    bool denied = false;
    for (size_t start = 0;;) {
        size_t end = std::min(path.find(':', start), path.size());
        std::string_view dir = path.substr(start, end - start);
        std::string candidate = dir.empty() ? "./" : std::string(dir) + "/";
        candidate += program;
        int rc = ::posix_spawn(&pid, candidate.c_str(), &setup.actions, &setup.attr, argv, envp);
        if (rc == 0) return 0;
        switch (rc) {
            case EACCES: denied = true; [[fallthrough]];
            case ENOENT:
            case ENOTDIR:
            case ESTALE:
            case ENODEV:
            case ETIMEDOUT:
            case ENAMETOOLONG:
            case ELOOP: result = rc; break;
            default: return rc;
        }
        if (end == path.size()) break;
        start = end + 1;
    }
    return denied ? EACCES : result;
}

// The furthest file position among the descriptors of the process that are open on the file (device,
// inode), as the system lists them in /proc; none when they cannot be read or none is open on it.
std::optional<uint64_t> position_in_file(pid_t pid, dev_t dev, ino_t ino) {
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) return std::nullopt;
    std::optional<uint64_t> furthest;
    while (const dirent* entry = ::readdir(fds)) {
        const char* name = entry->d_name;
        if (*name < '0' || *name > '9') continue;
        struct stat st {};
        if (::fstatat(::dirfd(fds), name, &st, 0) != 0 || st.st_dev != dev || st.st_ino != ino) continue;
        Fd info(::open((base + "/fdinfo/" + name).c_str(), O_RDONLY | O_CLOEXEC));
        if (!info.open()) continue;
        char text[256];
        const ssize_t got = ::read(info.get(), text, sizeof text - 1);
        if (got <= 0) continue;
        text[got] = '\0';
        // The first line is "pos:\t" and the offset in decimal.
        unsigned long long pos = 0;
        if (std::sscanf(text, "pos: %llu", &pos) == 1)
            furthest = std::max<uint64_t>(furthest.value_or(0), pos);
    }
    ::closedir(fds);
    return furthest;
}

// The program's read position in the file of its descriptor 3, looked up when due and reported when it
// moved on.
class ReadProgress {
public:
    explicit ReadProgress(const ProcessOptions& options) : options_(options) {
        struct stat st {};
        on_ = options.read_progress && !options.inherited_fds.empty() &&
              ::fstat(options.inherited_fds.front(), &st) == 0;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        next_ = Clock::now();
    }

    // Milliseconds until the next look, -1 when there is nothing to look at.
    int timeout_ms() const {
        if (!on_) return -1;
        auto left = std::chrono::ceil<milliseconds>(next_ - Clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    }

    void look(pid_t pid) {
        if (!on_ || Clock::now() < next_) return;
        next_ = Clock::now() + std::max(options_.read_progress_interval, milliseconds(1));
        const auto pos = position_in_file(pid, dev_, ino_);
        if (!pos || *pos <= reported_) return;
        reported_ = *pos;
        options_.read_progress(*pos);
    }

private:
    const ProcessOptions& options_;
    bool on_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    Clock::time_point next_;
    uint64_t reported_ = 0;
};

class PosixProcesses final : public Processes {
public:
    Result<ProcessOutput> run(std::string_view program, const std::vector<std::string>& args,
                              const ProcessOptions& options) override;
};

Result<ProcessOutput> PosixProcesses::run(std::string_view program_name, const std::vector<std::string>& args,
                                          const ProcessOptions& options) {
    std::string program(program_name);
    bool nul = has_nul(program) || std::any_of(args.begin(), args.end(), [](auto& a) { return has_nul(a); });
    if (options.environment)
        nul = nul || std::any_of(options.environment->begin(), options.environment->end(),
                                 [](auto& e) { return has_nul(e); });
    if (nul) return err("a NUL byte cannot be passed to a program");

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envv;
    char* const* envp = environ;
    if (options.environment) {
        for (const auto& e : *options.environment) envv.push_back(const_cast<char*>(e.c_str()));
        envv.push_back(nullptr);
        envp = envv.data();
    }

    auto in = make_pipe();
    if (!in) return std::move(in).take_error();
    in->write.reset();  // the program reads end-of-file at once
    auto out = make_pipe();
    if (!out) return std::move(out).take_error();
    auto errs = make_pipe();
    if (!errs) return std::move(errs).take_error();

    // The handed-over descriptors, first copied above every place they go to, so that placing one never
    // overwrites another still to be placed.
    const int handed = static_cast<int>(options.inherited_fds.size());
    std::vector<Fd> lifted;
    lifted.reserve(options.inherited_fds.size());
    for (int fd : options.inherited_fds) {
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3 + handed);
        if (copy < 0) return err(os_error(errno));
        lifted.emplace_back(copy);
    }

    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
    ::posix_spawn_file_actions_adddup2(&setup.actions, errs->write.get(), 2);
    for (int i = 0; i < handed; ++i)
        ::posix_spawn_file_actions_adddup2(&setup.actions, lifted[static_cast<size_t>(i)].get(), 3 + i);
    sigset_t none, pipe_signal;
    sigemptyset(&none);
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &pipe_signal);
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    ::posix_spawnattr_setflags(&setup.attr,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    if (int rc = spawn(pid, program, setup, argv.data(), envp, search_path(options)); rc != 0)
        return err(os_error(rc));
    Child child(pid);
    lifted.clear();
    in->read.reset();
    out->write.reset();
    errs->write.reset();

    const auto deadline = options.time_limit ? Clock::now() + *options.time_limit : Clock::time_point::max();
    const size_t limit = options.output_limit.value_or(SIZE_MAX);
    const size_t tail = options.output_limit ? 0 : options.output_tail.value_or(0);  // 0: the whole stream
    ReadProgress progress(options);
    ProcessOutput result;
    struct Stream {
        Fd& fd;
        std::string& bytes;
        bool& truncated;
    } streams[] = {{out->read, result.stdout_bytes, result.stdout_truncated},
                   {errs->read, result.stderr_bytes, result.stderr_truncated}};
    bool killed = false;
    auto stop = [&] {
        child.kill_group();
        killed = true;
    };
    auto remaining_ms = [&]() -> int {
        if (!options.time_limit) return -1;
        auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    };

    // Both streams are read as they fill, so a program blocked on one full pipe never stalls the other.
    char chunk[65536];
    while (!killed && (streams[0].fd.open() || streams[1].fd.open())) {
        int timeout = remaining_ms();
        if (timeout == 0) {
            result.timed_out = true;
            stop();
            break;
        }
        progress.look(pid);
        if (int look = progress.timeout_ms(); look >= 0 && (timeout < 0 || look < timeout)) timeout = look;
        pollfd fds[2];
        Stream* polled[2];
        nfds_t n = 0;
        for (auto& s : streams) {
            if (!s.fd.open()) continue;
            fds[n] = {s.fd.get(), POLLIN, 0};
            polled[n++] = &s;
        }
        int ready = ::poll(fds, n, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return err(os_error(errno));  // the child is killed and reaped on the way out
        }
        for (nfds_t i = 0; i < n && !killed; ++i) {
            if (fds[i].revents == 0) continue;
            Stream& s = *polled[i];
            ssize_t got = ::read(s.fd.get(), chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                s.fd.reset();
                continue;
            }
            if (tail) {
                // Kept from the end: the front is dropped once twice the tail is held, so each byte is moved
                // at most once on average.
                s.bytes.append(chunk, static_cast<size_t>(got));
                if (s.bytes.size() > 2 * tail + sizeof chunk) {
                    s.bytes.erase(0, s.bytes.size() - tail);
                    s.truncated = true;
                }
                continue;
            }
            size_t room = limit - s.bytes.size();
            s.bytes.append(chunk, std::min(static_cast<size_t>(got), room));
            if (&s == &streams[0] && options.stdout_enough && options.stdout_enough(s.bytes)) {
                result.stopped_early = true;
                stop();
            } else if (static_cast<size_t>(got) > room) {
                s.truncated = true;
                stop();
            }
        }
    }
    for (auto& s : streams) {
        s.fd.reset();
        if (tail && s.bytes.size() > tail) {
            s.bytes.erase(0, s.bytes.size() - tail);
            s.truncated = true;
        }
    }

    // The streams can close before the program ends (it may close them itself), so the wait keeps the limit.
    Result<int> status = 0;
    if (killed || !options.time_limit) {
        status = child.wait_blocking();
    } else {
        for (auto pause = milliseconds(1);;) {
            auto done = child.try_wait();
            if (!done) return std::move(done).take_error();
            if (*done) {
                status = **done;
                break;
            }
            int timeout = remaining_ms();
            if (timeout == 0) {
                result.timed_out = true;
                child.kill_group();
                status = child.wait_blocking();
                break;
            }
            std::this_thread::sleep_for(std::min(pause, milliseconds(timeout)));
            pause = std::min(pause * 2, milliseconds(50));
        }
    }
    if (!status) return std::move(status).take_error();
    if (WIFSIGNALED(*status)) {
        result.status = {ExitStatus::Kind::signaled, WTERMSIG(*status)};
    } else {
        result.status = {ExitStatus::Kind::exited, WEXITSTATUS(*status)};
    }
    return result;
}

}  // namespace

std::shared_ptr<Processes> make_processes() { return std::make_shared<PosixProcesses>(); }

}  // namespace tw::platform::posix
