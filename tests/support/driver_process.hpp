// The scenario driver as a child process that a test talks to line by line: script lines go to its input as
// the test decides, its output lines are read as they come, its log (standard error) is kept in a file, and
// it can be killed mid-run (SIGKILL, as a crash or a power cut would end it) or let end with its input.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.hpp"

extern char** environ;

namespace tw::testing {

class DriverProcess {
  public:
    // Starts the driver on `world` (JSON text, written into `dir`) with the environment of the test plus
    // `env` ("NAME=value" each); its log goes to `dir`/`log_name`. With a `launcher`, that program runs with
    // its arguments followed by the driver's command line (a wrapper that sets up a namespace, say).
    DriverProcess(const std::filesystem::path& dir, const std::string& world,
                  const std::vector<std::string>& env, const std::string& log_name = "driver.log",
                  std::vector<std::string> launcher = {})
        : log_path_(dir / log_name) {
        std::ofstream(dir / "world.json") << world;
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) vars.emplace_back(*e);
        vars.push_back("TALLOWICK_INSTANCE_SOCKET=" + (dir / ("instance-" + log_name + ".sock")).string());
        vars.insert(vars.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = std::move(launcher);
        args.push_back(TW_DRIVER_PATH);
        args.push_back((dir / "world.json").string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~DriverProcess() {
        kill();
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
    }
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    bool running() const { return pid_ > 0; }

    void send(const nlohmann::json& line) {
        const std::string text = line.dump() + "\n";
        for (size_t at = 0; input_ >= 0 && at < text.size();) {
            const ssize_t n = ::write(input_, text.data() + at, text.size() - at);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }

    // The next output line, waiting up to `limit`; none when the driver wrote none by then.
    std::optional<nlohmann::json> next_line(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                auto doc = nlohmann::json::parse(line, nullptr, false);
                return doc.is_discarded() ? nlohmann::json(line) : doc;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (output_ < 0 || left.count() <= 0) return std::nullopt;
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(output_, buf, sizeof buf);
            if (n <= 0) {
                ::close(output_);
                output_ = -1;
                continue;
            }
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    // Sends a line and answers the next output line (commands and controls answer one line each).
    std::optional<nlohmann::json> ask(const nlohmann::json& line,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        send(line);
        return next_line(limit);
    }

    std::string log() const {
        std::ifstream in(log_path_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool log_shows(const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        return eventually([&] { return log().find(text) != std::string::npos; }, limit);
    }

    // SIGKILL: the process ends at once, as in a crash.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Ends the input and waits up to `limit` for the driver to exit; its exit status, or none when it did
    // not.
    std::optional<int> end(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        int status = 0;
        const bool exited =
            eventually([&] { return pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!exited) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    std::filesystem::path log_path_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

}  // namespace tw::testing
