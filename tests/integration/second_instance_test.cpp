// A real second launch of the program while one runs: it hands its deep links over and ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct Dir {
    fs::path path;
    Dir() {
        char tmpl[] = "/tmp/tw-instance-XXXXXX";
        path = ::mkdtemp(tmpl);
        ::chmod(path.c_str(), 0700);
    }
    ~Dir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the driver as the first instance for `hold_ms`, launching `second` while it runs.
std::pair<std::string, int> run_with_second_launch(const Dir& dir, const std::string& second) {
    std::string env = "TALLOWICK_INSTANCE_SOCKET=" + (dir.path / "instance.sock").string() +
                      " XDG_RUNTIME_DIR=" + dir.path.string();
    std::ofstream(dir.path / "script.jsonl") << "{\"sleep_ms\":1500}\n{\"cmd\":\"dictate_is_active\"}\n";
    std::string first = env + " " + TW_DRIVER_PATH + " < " + (dir.path / "script.jsonl").string() + " > " +
                        (dir.path / "out.jsonl").string() + " 2>/dev/null";
    std::thread driver([&] { (void)std::system(first.c_str()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = std::system((env + " timeout 10 " + second + " > /dev/null 2>&1").c_str());
    driver.join();
    return {slurp(dir.path / "out.jsonl"), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(SecondInstance, HandsItsDeepLinksToTheRunningProgramAndEnds) {
    Dir dir;
    auto [out, code] = run_with_second_launch(dir, std::string(TW_PROGRAM_PATH) + " tallowick://auth?token=abc other");
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find(R"({"event":"deep-link://new-url","window":"main","payload":["tallowick://auth?token=abc"]})"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("{\"ok\":false}"), std::string::npos) << out;
}

TEST(SecondInstance, AnotherUserCannotReachTheRunningProgram) {
    if (::getuid() != 0 || std::system("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
    Dir dir;
    auto [out, code] = run_with_second_launch(
        dir, std::string("setpriv --reuid=65534 --regid=65534 --clear-groups ") + TW_PROGRAM_PATH + " tallowick://x");
    EXPECT_NE(code, 0);
    EXPECT_EQ(out.find("deep-link://new-url"), std::string::npos) << out;
}

}  // namespace
