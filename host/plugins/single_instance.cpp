#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "host/plugins/desktop.hpp"

namespace tw::host {

namespace {

constexpr size_t kMaxMessage = 1 << 20;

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

class SingleInstancePlugin : public Plugin {
public:
    SingleInstancePlugin(std::filesystem::path path, std::vector<std::string> args, SecondInstanceCallback cb)
        : path_(std::move(path)), args_(std::move(args)), callback_(std::move(cb)) {}

    ~SingleInstancePlugin() override {
        if (listen_fd_ >= 0) {
            ::shutdown(listen_fd_, SHUT_RDWR);
            ::close(listen_fd_);
        }
        if (thread_.joinable()) thread_.join();
        if (owner_) ::unlink(path_.c_str());
    }

    std::string name() const override { return "single-instance"; }
    bool invoke(std::string_view, Invocation&) override { return false; }

    Result<void> setup(const AppHandle& app) override {
        auto addr = address_of(path_);
        if (!addr) return std::move(addr).take_error();
        if (hand_over(*addr)) {  // a running instance took the command line
            std::fflush(nullptr);
            std::_Exit(0);
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    // Sends this launch's command line to a running instance; false when none answers.
    bool hand_over(const sockaddr_un& addr) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        if (ok) {
            char cwd[4096];
            std::string dir = ::getcwd(cwd, sizeof cwd) ? cwd : "";
            std::string msg = "{\"args\":" + json::encode(args_) + ",\"cwd\":" + json::encode(dir) + "}";
            ok = send_all(fd, msg);
            ::shutdown(fd, SHUT_WR);
            char ack;
            ok = ok && ::recv(fd, &ack, 1, 0) == 1;
        }
        ::close(fd);
        return ok;
    }

    void serve(std::weak_ptr<AppCore> weak) {
        for (;;) {
            int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR) continue;
                return;
            }
            ucred peer{};
            socklen_t len = sizeof peer;
            if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
                ::close(c);
                continue;
            }
            timeval tv{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string msg;
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(c, buf, sizeof buf, 0)) > 0 && msg.size() < kMaxMessage) msg.append(buf, static_cast<size_t>(n));
            Json doc = json::parse_capped(msg).value;
            bool valid = n == 0 && doc.is_object() && doc.contains("args") && doc["args"].is_array();
            if (valid) {
                (void)::send(c, "1", 1, MSG_NOSIGNAL);
                std::vector<std::string> args;
                for (const auto& a : doc["args"])
                    if (a.is_string()) args.push_back(a.get<std::string>());
                std::string cwd = doc.value("cwd", "");
                if (auto core = weak.lock()) {
                    AppHandle app(core);
                    (void)app.loop().post([app, args, cwd, cb = callback_] {
                        if (cb) cb(app, args, cwd);
                    });
                }
            }
            ::close(c);
        }
    }

    std::filesystem::path path_;
    std::vector<std::string> args_;
    SecondInstanceCallback callback_;
    int listen_fd_ = -1;
    bool owner_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(std::filesystem::path socket_path, std::vector<std::string> args,
                                                    SecondInstanceCallback callback) {
    return std::make_unique<SingleInstancePlugin>(std::move(socket_path), std::move(args), std::move(callback));
}

}  // namespace tw::host
