// A real second launch of the program while one runs: it hands its deep links over and ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the sanitizer build on a loaded two-core machine starts the driver slowly.
constexpr auto kPatience = 60s;

struct Dir {
    fs::path path;
    Dir() {
        char tmpl[] = "/tmp/tw-instance-XXXXXX";
        path = ::mkdtemp(tmpl);
        ::chmod(path.c_str(), 0700);
    }
    ~Dir() { fs::remove_all(path); }
    fs::path socket() const { return path / "instance.sock"; }
    std::string env() const {
        return "TALLOWICK_INSTANCE_SOCKET=" + socket().string() + " XDG_RUNTIME_DIR=" + path.string();
    }
};

// The scenario driver as the running instance: script lines go to its standard input, its output lines are
// collected as they come.
class FirstInstance {
public:
    explicit FirstInstance(const Dir& dir) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env_text = {"TALLOWICK_INSTANCE_SOCKET=" + dir.socket().string(),
                                             "XDG_RUNTIME_DIR=" + dir.path.string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TALLOWICK_INSTANCE_SOCKET=", 26) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
                env_text.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TW_DRIVER_PATH), nullptr};
        if (posix_spawn(&pid_, TW_DRIVER_PATH, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~FirstInstance() { finish(); }

    void send(const std::string& line) {
        std::string text = line + "\n";
        (void)!::write(in_, text.data(), text.size());
    }

    // Waits until the output holds `text`; false when the driver ends or kPatience passes first.
    bool wait_for(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (output_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    // Ready: the plug-ins are set up (the channel listens) and the loop answers commands.
    bool ready() {
        send(R"({"cmd":"dictate_is_active"})");
        return wait_for("{\"ok\":false}");
    }

    // Ends the script; the driver's exit status, -1 when it did not end normally.
    int finish() {
        if (in_ >= 0) ::close(in_), in_ = -1;
        if (pid_ <= 0) return -1;
        (void)wait_for(std::string(1, '\0'));  // reads on to the end of the output
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ::close(out_);
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
    }

    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, code_ = -1;
    std::string output_;
};

int launch(const Dir& dir, const std::string& command) {
    int status = std::system((dir.env() + " timeout 60 " + command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connect_to(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the running instance answers before it closes the connection (bounded by kPatience).
std::string answer_of(int fd) {
    timeval tv{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    char buf[64];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    return answer;
}

const std::string kDeepLinkEvent =
    R"({"event":"deep-link://new-url","window":"main","payload":["tallowick://auth?token=abc"]})";
const std::string kSecondLaunch = std::string(TW_PROGRAM_PATH) + " tallowick://auth?token=abc other";

TEST(SecondInstance, HandsItsDeepLinksToTheRunningProgramAndEnds) {
    Dir dir;
    FirstInstance first(dir);
    ASSERT_TRUE(first.ready()) << first.output();
    EXPECT_EQ(launch(dir, kSecondLaunch), 0);
    EXPECT_TRUE(first.wait_for(kDeepLinkEvent)) << first.output();
    EXPECT_EQ(first.finish(), 0);
}

TEST(SecondInstance, MalformedHandOversAreRefusedAndTheProgramCarriesOn) {
    Dir dir;
    FirstInstance first(dir);
    ASSERT_TRUE(first.ready()) << first.output();
    const char* cases[] = {
        R"({"args":["tallowick://x"],"cwd":5})",
        R"({"args":["tallowick://x"],"cwd":null})",
        R"({"args":["tallowick://x"]})",
        R"({"args":"tallowick://x","cwd":"/"})",
        R"({"args":[5,"tallowick://x"],"cwd":"/"})",
        R"({"args":[["tallowick://x"]],"cwd":"/"})",
        R"({"cwd":"/"})",
        R"(["tallowick://x"])",
        R"("tallowick://x")",
        R"({"args":["tallowick://x"],"cwd":"/")",
        "",
    };
    for (const char* text : cases) {
        int fd = connect_to(dir.socket());
        ASSERT_GE(fd, 0) << text;
        (void)::send(fd, text, std::strlen(text), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(answer_of(fd), "") << text;
        ::close(fd);
    }
    EXPECT_EQ(launch(dir, kSecondLaunch), 0);
    EXPECT_TRUE(first.wait_for(kDeepLinkEvent)) << first.output();
    EXPECT_EQ(first.output().find("tallowick://x"), std::string::npos) << first.output();
    EXPECT_EQ(first.finish(), 0);
}

TEST(SecondInstance, ASlowClientHoldsUpNoHandOver) {
    Dir dir;
    FirstInstance first(dir);
    ASSERT_TRUE(first.ready()) << first.output();
    // A client that keeps its message coming one byte at a time, until the real launch has been handed over.
    int slow = connect_to(dir.socket());
    ASSERT_GE(slow, 0);
    std::atomic<bool> stop{false}, cut_off{false};
    std::thread drip([&] {
        while (!stop) {
            if (::send(slow, " ", 1, MSG_NOSIGNAL) != 1) {
                cut_off = true;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_EQ(launch(dir, kSecondLaunch), 0);
    EXPECT_TRUE(first.wait_for(kDeepLinkEvent)) << first.output();
    stop = true;
    drip.join();
    // And the slow client itself is cut off: the server closes its end.
    EXPECT_EQ(answer_of(slow), "");
    ::close(slow);
    EXPECT_EQ(first.finish(), 0);
}

TEST(SecondInstance, AnotherUserCannotReachTheRunningProgram) {
    if (::getuid() != 0 || std::system("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
    Dir dir;
    FirstInstance first(dir);
    ASSERT_TRUE(first.ready()) << first.output();
    EXPECT_NE(launch(dir, "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(TW_PROGRAM_PATH) +
                              " tallowick://x"),
              0);
    // Also past the folder's permissions, straight at the socket.
    ::chmod(dir.path.c_str(), 0777);
    ::chmod(dir.socket().c_str(), 0777);
    EXPECT_NE(launch(dir, "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(TW_PROGRAM_PATH) +
                              " tallowick://x"),
              0);
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(first.output().find("deep-link://new-url"), std::string::npos) << first.output();
}

// A socket of another user in place of the running instance's: the launch does not hand its command line (with
// its sign-in token) to it.
TEST(SecondInstance, ALaunchHandsNothingToASocketOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    Dir dir;
    ASSERT_EQ(::chown(dir.path.c_str(), 65534, 65534), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = ::fork();
    if (pid == 0) {  // a listener of user 65534 that takes whatever comes and acknowledges it
        ::close(report[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, dir.socket().c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
        (void)!::write(report[1], "L", 1);
        int c = ::accept(fd, nullptr, nullptr);
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) (void)!::write(report[1], buf, static_cast<size_t>(n));
        (void)!::send(c, "1", 1, MSG_NOSIGNAL);
        ::_exit(0);
    }
    ::close(report[1]);
    char listening = 0;
    ASSERT_EQ(::read(report[0], &listening, 1), 1);
    int code = launch(dir, kSecondLaunch);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::string received;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(report[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
    ::close(report[0]);
    EXPECT_NE(code, 0);
    EXPECT_EQ(received.find("token=abc"), std::string::npos) << received;
}

}  // namespace
