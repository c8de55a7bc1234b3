#include "posix/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.hpp"

extern char** environ;

namespace tw::platform {
namespace {

using namespace std::chrono_literals;
using Kind = ExitStatus::Kind;

ProcessOutput run_ok(const std::string& program, const std::vector<std::string>& args,
                     ProcessOptions options = {}) {
    if (!options.time_limit) options.time_limit = 20s;  // a fault fails the test instead of hanging it
    auto r = posix::make_processes()->run(program, args, options);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : ProcessOutput{};
}

std::set<int> open_fds() {
    std::set<int> fds;
    DIR* d = opendir("/proc/self/fd");
    int own = dirfd(d);
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.insert(std::atoi(e->d_name));
    closedir(d);
    return fds;
}

// The processes whose parent is this one, zombies included.
std::set<pid_t> children() {
    std::set<pid_t> found;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid()) found.insert(pid);
    }
    closedir(d);
    return found;
}

// Whether the process is gone or only waits for its parent to collect it.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

struct TempDir {
    std::string path;
    TempDir() {
        std::string t = ::testing::TempDir() + "tw-process-XXXXXX";
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
};

TEST(Process, CapturesBothStreamsAndTheExitStatusWithArgumentsPassedVerbatim) {
    auto out = run_ok("printf", {"%s|", "a b", "*", "$HOME", "'q'", ""});
    EXPECT_EQ(out.stdout_bytes, "a b|*|$HOME|'q'||");
    EXPECT_EQ(out.stderr_bytes, "");
    EXPECT_EQ(out.status, (ExitStatus{Kind::exited, 0}));

    struct Case {
        std::string script;
        std::string out, err;
        ExitStatus status;
        std::string described;
    } cases[] = {
        {"echo out; echo err >&2; exit 7", "out\n", "err\n", {Kind::exited, 7}, "exit code: 7"},
        {"printf 'x'; kill -9 $$", "x", "", {Kind::signaled, 9}, "signal: 9"},
        {"cat; echo \"read $?\"", "read 0\n", "", {Kind::exited, 0}, "exit code: 0"},  // stdin is empty
        // SIGPIPE is ignored here (as servers do) but has its default action in the program.
        {"kill -PIPE $$", "", "", {Kind::signaled, SIGPIPE}, "signal: 13"},
    };
    auto previous = signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        auto o = run_ok("sh", {"-c", c.script});
        EXPECT_EQ(o.stdout_bytes, c.out) << c.script;
        EXPECT_EQ(o.stderr_bytes, c.err) << c.script;
        EXPECT_EQ(o.status, c.status) << c.script;
        EXPECT_EQ(describe(o.status), c.described);
        EXPECT_FALSE(o.timed_out || o.stdout_truncated || o.stderr_truncated) << c.script;
    }
    signal(SIGPIPE, previous);
}

TEST(Process, ReadsBothStreamsAtOnceSoAFullPipeNeverStalls) {
    // Each stream is far larger than a pipe's buffer, and stderr is filled first.
    auto out =
        run_ok("sh", {"-c", "head -c 1000000 /dev/zero >&2; head -c 1500000 /dev/zero; echo done >&2"});
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.stdout_bytes.size(), 1500000u);
    EXPECT_EQ(out.stderr_bytes.size(), 1000005u);
    EXPECT_EQ(out.stderr_bytes.substr(1000000), "done\n");
}

TEST(Process, StartFailuresGiveTheSystemsErrorText) {
    TempDir empty;
    TempDir not_executable;
    std::ofstream(not_executable.path + "/tw-tool") << "#!/bin/sh\n";
    chmod((not_executable.path + "/tw-tool").c_str(), 0644);
    std::string path = "PATH=" + empty.path + ":" + not_executable.path;

    struct Case {
        std::string program;
        std::optional<std::vector<std::string>> environment;
        std::string error;
    } cases[] = {
        {"tw-no-such-program", std::nullopt, "No such file or directory (os error 2)"},
        {"ls", std::vector<std::string>{"PATH=" + empty.path}, "No such file or directory (os error 2)"},
        {"tw-tool", std::vector<std::string>{path}, "Permission denied (os error 13)"},
        {"/nonexistent/ls", std::nullopt, "No such file or directory (os error 2)"},
        {"", std::nullopt, "No such file or directory (os error 2)"},
        {std::string("ls\0x", 4), std::nullopt, "a NUL byte cannot be passed to a program"},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.environment = c.environment;
        auto r = posix::make_processes()->run(c.program, {}, options);
        ASSERT_FALSE(r.ok()) << c.program;
        EXPECT_EQ(r.error(), c.error) << c.program;
    }
    auto r = posix::make_processes()->run("echo", {"a", std::string("x\0y", 3)}, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "a NUL byte cannot be passed to a program");
}

TEST(Process, EnvironmentOverrideReplacesTheInheritedOneAndGivesThePath) {
    ProcessOptions options;
    options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "TW_PROBE=42"};
    auto out = run_ok("env", {}, options);
    EXPECT_EQ(out.stdout_bytes, "PATH=/usr/bin:/bin\nTW_PROBE=42\n");
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
    struct Case {
        const char* script;
    } cases[] = {
        {"sleep 30 & echo $!; wait"},  // a child of the program holds the pipes open
        // the streams close while the program goes on
        {"sleep 30 >/dev/null 2>&1 & echo $!; exec >&- 2>&-; wait"},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.time_limit = 300ms;
        auto start = std::chrono::steady_clock::now();
        auto out = run_ok("sh", {"-c", c.script}, options);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(out.timed_out) << c.script;
        EXPECT_EQ(out.status, (ExitStatus{Kind::signaled, SIGKILL})) << c.script;
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 5s);
        pid_t grandchild = std::atoi(out.stdout_bytes.c_str());
        ASSERT_GT(grandchild, 0) << c.script;
        EXPECT_TRUE(tw::testing::eventually([&] { return ended(grandchild); })) << "the program's own child survived: " << c.script;
    }
}

TEST(Process, OutputLimitKeepsTheFirstBytesAndStopsTheProgram) {
    struct Case {
        std::vector<std::string> args;
        size_t out_size, err_size;
        bool out_truncated, err_truncated;
    } cases[] = {
        {{"cat", "/dev/zero"}, 1000, 0, true, false},  // never ends by itself
        {{"sh", "-c", "cat /dev/zero >&2"}, 0, 1000, false, true},
        {{"head", "-c", "1000", "/dev/zero"}, 1000, 0, false, false},  // exactly the limit is whole
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.output_limit = 1000;
        auto out = run_ok(c.args[0], {c.args.begin() + 1, c.args.end()}, options);
        EXPECT_EQ(out.stdout_bytes.size(), c.out_size) << c.args.back();
        EXPECT_EQ(out.stderr_bytes.size(), c.err_size) << c.args.back();
        EXPECT_EQ(out.stdout_truncated, c.out_truncated) << c.args.back();
        EXPECT_EQ(out.stderr_truncated, c.err_truncated) << c.args.back();
        EXPECT_FALSE(out.timed_out) << c.args.back();
        EXPECT_EQ(out.stdout_bytes, std::string(c.out_size, '\0'));
    }
}

TEST(Process, OutputTailKeepsTheLastBytesAndLetsTheProgramFinish) {
    struct Case {
        std::string script;
        size_t out_size, err_size;
        bool out_truncated, err_truncated;
    } cases[] = {
        {"head -c 3000000 /dev/zero; printf END", 1000, 0, true, false},
        {"head -c 3000000 /dev/zero >&2; printf END >&2; printf short", 5, 1000, false, true},
        {"head -c 997 /dev/zero; printf END", 1000, 0, false, false},  // exactly the tail is whole
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.output_tail = 1000;
        auto out = run_ok("sh", {"-c", c.script + "; exit 3"}, options);
        EXPECT_EQ(out.status, (ExitStatus{Kind::exited, 3})) << c.script;
        EXPECT_EQ(out.stdout_bytes.size(), c.out_size) << c.script;
        EXPECT_EQ(out.stderr_bytes.size(), c.err_size) << c.script;
        EXPECT_EQ(out.stdout_truncated, c.out_truncated) << c.script;
        EXPECT_EQ(out.stderr_truncated, c.err_truncated) << c.script;
        const std::string& longer = c.err_size > c.out_size ? out.stderr_bytes : out.stdout_bytes;
        EXPECT_EQ(longer, std::string(997, '\0') + "END") << c.script;
    }
}

TEST(Process, HandsDescriptorsOverAsThreeFourAndSoOn) {
    TempDir dir;
    const std::string a = dir.path + "/a", b = dir.path + "/b";
    std::ofstream(a) << "first";
    std::ofstream(b) << "second";
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    auto before = open_fds();
    ProcessOptions options;
    options.inherited_fds = {fb, fa};  // in the order given, whatever their own numbers
    auto out = run_ok("sh", {"-c", "cat /dev/fd/3; printf '|'; cat <&4; ls /dev/fd/5 2>/dev/null"}, options);
    EXPECT_EQ(out.stdout_bytes, "second|first");
    EXPECT_EQ(open_fds(), before);  // the caller's descriptors stay open, and no copy is left
    EXPECT_EQ(::fcntl(fa, F_GETFD), FD_CLOEXEC);
    ::close(fa);
    ::close(fb);

    options.inherited_fds = {-1};
    auto bad = posix::make_processes()->run("true", {}, options);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Bad file descriptor (os error 9)");
}

// The caller's test of standard output decides when enough is in; the output limit still holds before that.
TEST(Process, EnoughOutputStopsTheProgram) {
    auto three_lines = [](std::string_view out) { return std::count(out.begin(), out.end(), '\n') >= 3; };
    struct Case {
        std::vector<std::string> args;
        bool stopped;
        ExitStatus status;
    } cases[] = {
        {{"yes", "line"}, true, {Kind::signaled, SIGKILL}},  // never ends by itself
        {{"sh", "-c", "printf 'a\\nb\\n'; exit 4"}, false, {Kind::exited, 4}},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.output_limit = 1 << 20;
        options.stdout_enough = three_lines;
        auto out = run_ok(c.args[0], {c.args.begin() + 1, c.args.end()}, options);
        EXPECT_EQ(out.stopped_early, c.stopped) << c.args.back();
        EXPECT_EQ(out.status, c.status) << c.args.back();
        EXPECT_FALSE(out.stdout_truncated) << c.args.back();
        EXPECT_FALSE(out.timed_out) << c.args.back();
        if (c.stopped) {
            EXPECT_TRUE(out.stdout_bytes.starts_with("line\nline\nline\n"));
            EXPECT_LE(out.stdout_bytes.size(), 65536u);  // nothing read after the chunk that held them
        }
    }
    ProcessOptions never;
    never.output_limit = 1000;
    never.stdout_enough = [](std::string_view) { return false; };
    auto out = run_ok("cat", {"/dev/zero"}, never);
    EXPECT_TRUE(out.stdout_truncated);
    EXPECT_FALSE(out.stopped_early);
    EXPECT_EQ(out.stdout_bytes.size(), 1000u);
}

TEST(Process, LeavesNoDescriptorAndNoChildBehind) {
    auto before = open_fds();
    auto children_before = children();
    // Descriptors the child may inherit: the standard three and whatever this process left open on purpose.
    std::set<int> inheritable = {0, 1, 2};
    for (int fd : before)
        if (fd > 2 && !(fcntl(fd, F_GETFD) & FD_CLOEXEC)) inheritable.insert(fd);

    auto listed = run_ok("ls", {"/proc/self/fd"});
    std::istringstream in(listed.stdout_bytes);
    std::vector<int> extra;
    for (int fd; in >> fd;)
        if (!inheritable.count(fd)) extra.push_back(fd);
    EXPECT_EQ(extra.size(), 1u) << "only ls's own directory may be open beyond the inherited ones";

    ProcessOptions limited;
    limited.time_limit = 100ms;
    limited.output_limit = 10;
    (void)run_ok("sh", {"-c", "sleep 5"}, limited);
    (void)run_ok("cat", {"/dev/zero"}, limited);
    ProcessOptions enough;
    enough.stdout_enough = [](std::string_view out) { return !out.empty(); };
    (void)run_ok("yes", {}, enough);
    (void)posix::make_processes()->run("tw-no-such-program", {}, {});
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(children(), children_before);
}

}  // namespace
}  // namespace tw::platform
