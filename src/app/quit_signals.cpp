#include "app/quit_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/os_error.hpp"

namespace tw::app {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end while an object is installed; the handler's only state.
std::atomic<int> g_write_fd{-1};

extern "C" void on_quit_signal(int signal) {
    const int saved = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a quit to read: this one adds nothing.
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

std::string signal_name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

Result<std::unique_ptr<QuitSignals>> QuitSignals::install(std::function<void(int)> on_signal) {
    std::unique_ptr<QuitSignals> q(new QuitSignals());
    q->on_signal_ = std::move(on_signal);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return err("cannot watch for quit signals: " + os_error_text(errno));
    q->read_fd_ = fds[0];
    q->write_fd_ = fds[1];
    int expected = -1;
    if (!g_write_fd.compare_exchange_strong(expected, q->write_fd_))
        return err("the quit signals are watched already");
    q->thread_ = std::thread([raw = q.get()] { raw->run(); });
    struct sigaction action {};
    action.sa_handler = &on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
    return q;
}

QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    if (g_write_fd.load() == write_fd_) {
        for (int s : kSignals) ::sigaction(s, &action, nullptr);
        g_write_fd.store(-1);
    }
    if (thread_.joinable()) {
        // Byte 0 is no signal: it ends the thread.
        const unsigned char stop = 0;
        (void)!::write(write_fd_, &stop, 1);
        thread_.join();
    }
    if (read_fd_ >= 0) ::close(read_fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
}

void QuitSignals::run() {
    for (;;) {
        pollfd p{read_fd_, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        unsigned char bytes[16];
        const ssize_t n = ::read(read_fd_, bytes, sizeof bytes);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == 0) return;
            if (on_signal_) on_signal_(bytes[i]);
        }
    }
}

}  // namespace tw::app
