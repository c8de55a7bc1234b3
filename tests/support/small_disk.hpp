// A folder on a file system of its own, for the recordings whose disk fills up or is read-only: a tmpfs of a
// few hundred KiB mounted over the folder in a private mount namespace (and, for a user who is not root, a
// user namespace of its own). Entering the namespaces needs a process with one thread, so the test body runs
// in a death test's child, which GoogleTest starts afresh for that test alone ("threadsafe" style); the child
// checks with `DiskChecks` and exits 0 when every check held.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace tw::testing {

// Whether this machine lets a process have a mount namespace of its own (as root, or in a user namespace).
inline bool small_disks_available() {
    const char* probe =
        ::geteuid() == 0 ? "unshare -m true >/dev/null 2>&1" : "unshare -r -m true >/dev/null 2>&1";
    return std::system(probe) == 0;
}

// Checks inside the child: each failure is printed, and the body answers `ok`.
struct DiskChecks {
    bool ok = true;
    void operator()(bool holds, const std::string& what) {
        if (holds) return;
        ok = false;
        std::fprintf(stderr, "check failed: %s\n", what.c_str());
    }
};

// In the child: a tmpfs of `kib` KiB over `dir` (which must exist), read-only when asked. Exits 2 with the
// reason when the namespaces or the mount cannot be had.
inline void enter_small_disk(const std::filesystem::path& dir, unsigned kib, bool read_only = false) {
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
        std::_Exit(2);
    };
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) fail("unshare");
    if (uid != 0) {
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
    const std::string size = "size=" + std::to_string(kib) + "k,mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) != 0) fail("mount tmpfs");
    if (read_only && ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, size.c_str()) != 0)
        fail("remount read-only");
}

// Takes what room is left on the disk (what a failed write gave back included): a file of it in `dir`.
inline void fill_up(const std::filesystem::path& dir) {
    std::FILE* f = std::fopen((dir / "filler").c_str(), "wb");
    if (!f) return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(512, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
}

// Runs the body (a lambda, the last argument) in a death test's child on a small disk over `dir`, and expects
// it to exit 0.
#define TW_ON_SMALL_DISK(dir, kib, read_only, ...)                                                  \
    do {                                                                                            \
        if (!::tw::testing::small_disks_available()) GTEST_SKIP() << "no private mount namespaces"; \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                             \
        EXPECT_EXIT(                                                                                \
            {                                                                                       \
                ::tw::testing::enter_small_disk(dir, kib, read_only);                               \
                const bool held = (__VA_ARGS__)();                                                  \
                std::fflush(stderr);                                                                \
                ::umount2((dir).c_str(), MNT_DETACH);                                               \
                ::rmdir((dir).c_str());                                                             \
                std::_Exit(held ? 0 : 1);                                                           \
            },                                                                                      \
            ::testing::ExitedWithCode(0), "");                                                      \
    } while (0)

}  // namespace tw::testing
