#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "host/plugins/desktop.hpp"

namespace tw::host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxMessage = 1 << 20;
// A client has this long to send its whole command line; the running instance serves the others meanwhile.
constexpr auto kClientDeadline = std::chrono::seconds(3);
// Clients served at once; more wait in the listen queue.
constexpr size_t kMaxClients = 16;
// A new launch waits this long for the running instance's acknowledgement.
constexpr timeval kLaunchTimeout{10, 0};

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    if (p.size() >= sizeof addr.sun_path) return err("single instance: socket path too long");
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

bool send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The user a connected or accepted Unix socket's peer runs as.
std::optional<uid_t> peer_uid(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) return std::nullopt;
    return peer.uid;
}

struct HandOverMessage {
    std::vector<std::string> args;
    std::string cwd;
};

// A launch's message: {"args": [text, ...], "cwd": text} and nothing else.
std::optional<HandOverMessage> decode_hand_over(const std::string& text) {
    Json doc = json::parse_capped(text).value;
    if (!doc.is_object() || doc.size() != 2) return std::nullopt;
    auto args = doc.find("args");
    auto cwd = doc.find("cwd");
    if (args == doc.end() || !args->is_array() || cwd == doc.end() || !cwd->is_string()) return std::nullopt;
    HandOverMessage m;
    for (const auto& a : *args) {
        if (!a.is_string()) return std::nullopt;
        m.args.push_back(a.get<std::string>());
    }
    m.cwd = cwd->get<std::string>();
    return m;
}

enum class HandOver { Taken, NoInstance };

// Sends this launch's command line to a running instance of this user. No instance: nothing listens at the
// socket. An error: the socket's owner is another user (nothing is sent to it), or the instance did not
// acknowledge in time.
Result<HandOver> hand_over(const std::filesystem::path& path, const sockaddr_un& addr,
                           const std::vector<std::string>& args) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOver::NoInstance;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return HandOver::NoInstance;
    auto owner = peer_uid(fd);
    if (!owner) return err("single instance: cannot tell who listens at " + path.string());
    if (*owner != ::geteuid())
        return err("single instance: " + path.string() + " belongs to user " + std::to_string(*owner) +
                   ", not to this user");
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kLaunchTimeout, sizeof kLaunchTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kLaunchTimeout, sizeof kLaunchTimeout);
    char cwd[4096];
    std::string dir = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    std::string msg = "{\"args\":" + json::encode(args) + ",\"cwd\":" + json::encode(dir) + "}";
    bool ok = send_all(fd, msg);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    ok = ok && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
    if (!ok) return err("single instance: the running instance did not take the command line");
    return HandOver::Taken;
}

class SingleInstancePlugin : public Plugin {
public:
    SingleInstancePlugin(std::filesystem::path path, std::vector<std::string> args, SecondInstanceCallback cb)
        : path_(std::move(path)), args_(std::move(args)), callback_(std::move(cb)) {}

    ~SingleInstancePlugin() override {
        if (stop_write_ >= 0) {
            ::close(stop_write_);  // wakes the server
            stop_write_ = -1;
        }
        if (thread_.joinable()) thread_.join();
        if (stop_read_ >= 0) ::close(stop_read_);
        if (listen_fd_ >= 0) ::close(listen_fd_);
        if (owner_) ::unlink(path_.c_str());
    }

    std::string name() const override { return "single-instance"; }
    bool invoke(std::string_view, Invocation&) override { return false; }

    Result<void> setup(const AppHandle& app) override {
        auto addr = address_of(path_);
        if (!addr) return std::move(addr).take_error();
        auto handed = hand_over(path_, *addr, args_);
        if (!handed) return std::move(handed).take_error();
        if (*handed == HandOver::Taken) {  // a running instance took the command line
            std::fflush(nullptr);
            std::_Exit(0);
        }
        int stop[2];
        if (::pipe2(stop, O_CLOEXEC) != 0) return err(std::string("single instance: ") + std::strerror(errno));
        stop_read_ = stop[0];
        stop_write_ = stop[1];
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return err(std::string("single instance: ") + std::strerror(errno));
        ::unlink(path_.c_str());  // a stale socket of an instance that is gone (nobody answered)
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 8) != 0) {
            int e = errno;
            ::close(fd);
            return err(std::string("single instance: ") + std::strerror(e));
        }
        listen_fd_ = fd;
        owner_ = true;
        std::weak_ptr<AppCore> weak = app.core();
        thread_ = std::thread([this, weak] { serve(weak); });
        return {};
    }

private:
    struct Client {
        int fd;
        Clock::time_point deadline;
        std::string message;
    };

    // One thread serves every client at once, each until its deadline: a client that is slow to send holds up
    // no other.
    void serve(std::weak_ptr<AppCore> weak) {
        std::vector<Client> clients;
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign({{stop_read_, POLLIN, 0}, {listen_fd_, static_cast<short>(clients.size() < kMaxClients ? POLLIN : 0), 0}});
            int timeout = -1;
            auto now = Clock::now();
            for (const auto& c : clients) {
                fds.push_back({c.fd, POLLIN, 0});
                auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
                left = std::max<decltype(left)>(left, 0);
                if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
            if (fds[0].revents != 0) break;
            now = Clock::now();
            std::vector<Client> kept;
            for (size_t i = 0; i < clients.size(); ++i) {
                Client& c = clients[i];
                bool done = false;
                if (fds[i + 2].revents != 0) done = receive(c, weak);
                if (!done && now >= c.deadline) done = true;
                if (done)
                    ::close(c.fd);
                else
                    kept.push_back(std::move(c));
            }
            clients = std::move(kept);
            if (fds[1].revents & POLLIN) {
                int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    auto uid = peer_uid(c);
                    if (uid && *uid == ::geteuid())
                        clients.push_back({c, Clock::now() + kClientDeadline, {}});
                    else
                        ::close(c);
                }
            }
        }
        for (auto& c : clients) ::close(c.fd);
    }

    // Reads what the client sent; true when it is done with (its message was handled, or it is refused).
    bool receive(Client& c, const std::weak_ptr<AppCore>& weak) {
        char buf[4096];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        if (n > 0) {
            c.message.append(buf, static_cast<size_t>(n));
            return c.message.size() > kMaxMessage;
        }
        auto m = decode_hand_over(c.message);  // the client ended its message
        if (!m) return true;
        (void)::send(c.fd, "1", 1, MSG_NOSIGNAL);
        if (auto core = weak.lock()) {
            AppHandle app(core);
            (void)app.loop().post([app, m = std::move(*m), cb = callback_] {
                if (cb) cb(app, m.args, m.cwd);
            });
        }
        return true;
    }

    std::filesystem::path path_;
    std::vector<std::string> args_;
    SecondInstanceCallback callback_;
    int listen_fd_ = -1;
    int stop_read_ = -1, stop_write_ = -1;
    bool owner_ = false;
    std::thread thread_;
};

}  // namespace

Result<bool> hand_over_to_running_instance(const std::filesystem::path& socket_path,
                                           const std::vector<std::string>& args) {
    auto addr = address_of(socket_path);
    if (!addr) return std::move(addr).take_error();
    auto handed = hand_over(socket_path, *addr, args);
    if (!handed) return std::move(handed).take_error();
    return *handed == HandOver::Taken;
}

std::unique_ptr<Plugin> make_single_instance_plugin(std::filesystem::path socket_path, std::vector<std::string> args,
                                                    SecondInstanceCallback callback) {
    return std::make_unique<SingleInstancePlugin>(std::move(socket_path), std::move(args), std::move(callback));
}

}  // namespace tw::host
