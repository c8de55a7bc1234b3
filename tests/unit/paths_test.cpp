#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include "config/paths.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    EnvGuard(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    ~EnvGuard() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(AppDataDir, FollowsXdgDataHomeThenHomeAndIsCreatedWhenMissing) {
    fs::path root = fs::temp_directory_path() / ("tw-paths-" + std::to_string(getpid()));
    fs::remove_all(root);
    {
        EnvGuard xdg("XDG_DATA_HOME", (root / "data").c_str());
        auto dir = ensure_app_data_dir();
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, root / "data" / "org.tallowick.desktop");
        EXPECT_TRUE(fs::is_directory(*dir));
    }
    {
        EnvGuard xdg("XDG_DATA_HOME", "relative/ignored");
        EnvGuard home("HOME", root.c_str());
        EXPECT_EQ(*app_data_dir(), root / ".local/share/org.tallowick.desktop");
    }
    {
        EnvGuard xdg("XDG_DATA_HOME", nullptr);
        EnvGuard home("HOME", nullptr);
        EXPECT_EQ(app_data_dir().error(), "unknown path");
    }
    {
        fs::create_directories(root);
        std::ofstream(root / "file") << "x";
        EnvGuard xdg("XDG_DATA_HOME", (root / "file").c_str());
        EXPECT_FALSE(ensure_app_data_dir());
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace tw
