// The file-system scope on real folders, and the private temporary folder.
#include "permissions/fs_scope.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace tw::permissions {
namespace {

namespace fs = std::filesystem;

// The application's scope: "$APPDATA/**" and "$TEMP/**", nothing denied.
constexpr ScopePattern kAllow[] = {{ScopeBase::app_data, ScopeReach::descendants},
                                   {ScopeBase::temp, ScopeReach::descendants}};

// A fresh folder of this test, removed afterwards.
class TempTree {
  public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "tw-permissions-XXXXXX").string();
        root_ = fs::canonical(::mkdtemp(pattern.data()));
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    fs::path file(const fs::path& rel) const {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << "x";
        return root_ / rel;
    }

  private:
    fs::path root_;
};

// app/ stands for $APPDATA, tmp/ for $TEMP; outside/ is neither.
class ScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t_.file("app/notes.txt");
        t_.file("app/sub/deep/file.txt");
        t_.file("tmp/clip.mp4");
        t_.file("outside/secret.txt");
        t_.file("app-sibling/x.txt");
        fs::create_directory_symlink(t_.root() / "outside", t_.root() / "app/link-out");
        fs::create_symlink("../outside/secret.txt", t_.root() / "app/file-link");
        fs::create_directory_symlink("../app", t_.root() / "outside/link-in");
        fs::create_symlink("loop", t_.root() / "app/loop");
        fs::create_directory_symlink(t_.root() / "app", t_.root() / "app-alias");
        dirs_ = ScopeDirs{t_.root() / "app", t_.root() / "tmp", kAllow};
    }
    fs::path at(const std::string& rel) const { return rel.empty() ? t_.root() : t_.root() / rel; }

    TempTree t_;
    ScopeDirs dirs_;
};

TEST_F(ScopeTest, PathCases) {
    struct Case {
        const char* path;  // below the test folder
        bool allowed;
    };
    const Case cases[] = {
        {"app/notes.txt", true},
        {"app/sub/deep/file.txt", true},
        {"app/not-yet.txt", true},
        {"app/new/dir/file", true},
        {"app/./sub/../notes.txt", true},
        {"tmp/clip.mp4", true},
        {"tmp/x/y", true},
        // "/**" takes in what is below the folder, not the folder itself.
        {"app", false},
        {"app/", false},
        {"tmp", false},
        {"app/../outside/secret.txt", false},
        {"app/sub/../../outside/secret.txt", false},
        {"app/missing/../../outside/secret.txt", false},
        {"app/link-out/secret.txt", false},
        {"app/link-out", false},
        {"app/missing/../link-out/secret.txt", false},
        {"app/file-link", false},
        {"app/loop", false},
        {"app/loop/x", false},
        {"app-sibling/x.txt", false},
        {"outside/secret.txt", false},
        {"", false},
        // A link outside that points inside: decided by where it leads.
        {"outside/link-in/notes.txt", true},
        {"app-alias/notes.txt", true},
    };
    for (const auto& c : cases) EXPECT_EQ(fs_path_allowed(at(c.path), dirs_), c.allowed) << c.path;
    EXPECT_FALSE(fs_path_allowed("/etc/passwd", dirs_));
    EXPECT_FALSE(fs_path_allowed("/", dirs_));
    EXPECT_FALSE(fs_path_allowed(fs::path("app/notes.txt"), dirs_));  // relative
    EXPECT_FALSE(fs_path_allowed(fs::path(), dirs_));
}

TEST_F(ScopeTest, ScopedPathIsTheResolvedOne) {
    EXPECT_EQ(fs_scoped_path(at("outside/link-in/notes.txt"), dirs_), at("app/notes.txt"));
    EXPECT_EQ(fs_scoped_path(at("app/sub/../new.txt"), dirs_), at("app/new.txt"));
    EXPECT_EQ(fs_scoped_path(at("app/link-out/secret.txt"), dirs_), std::nullopt);
}

TEST_F(ScopeTest, ScopeFoldersAreResolvedToo) {
    ScopeDirs via_link{at("app-alias"), at("tmp"), kAllow};
    EXPECT_TRUE(fs_path_allowed(at("app/notes.txt"), via_link));
    EXPECT_TRUE(fs_path_allowed(at("app-alias/notes.txt"), via_link));
    EXPECT_FALSE(fs_path_allowed(at("outside/secret.txt"), via_link));

    ScopeDirs no_app_data{fs::path(), at("tmp"), kAllow};
    EXPECT_FALSE(fs_path_allowed(at("app/notes.txt"), no_app_data));
    EXPECT_TRUE(fs_path_allowed(at("tmp/clip.mp4"), no_app_data));
    EXPECT_FALSE(fs_path_allowed(fs::path("/notes.txt"), no_app_data));
}

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

class UserTempTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(t_.root() / "sys-tmp");
        fs::permissions(t_.root() / "sys-tmp", fs::perms::all);
        fs::create_directories(t_.root() / "home" / ".cache");
    }
    fs::path fallback() const { return t_.root() / "home" / ".cache" / "tallowick-runtime"; }

    TempTree t_;
    ScopedEnv tmpdir_{"TMPDIR", (t_.root() / "sys-tmp").string()};
    ScopedEnv home_{"HOME", (t_.root() / "home").string()};
    ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
};

TEST_F(UserTempTest, UsesAPrivateRuntimeFolder) {
    fs::path runtime = t_.root() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());

    auto dir = user_temp_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, runtime / "tallowick");
    EXPECT_EQ(stat_of(*dir).st_mode & 07777, 0700u);
}

TEST_F(UserTempTest, CreatesAPrivatePerUserFolderOtherwise) {
    fs::path open_runtime = t_.root() / "open-runtime";
    fs::create_directory(open_runtime);
    fs::permissions(open_runtime, fs::perms::all);
    for (std::optional<std::string> xdg :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"relative/run"}, std::optional<std::string>{open_runtime.string()},
          std::optional<std::string>{(t_.root() / "missing").string()}}) {
        ScopedEnv env("XDG_RUNTIME_DIR", xdg);
        auto dir = user_temp_dir();
        ASSERT_TRUE(dir.ok()) << dir.error();
        EXPECT_EQ(*dir, fallback()) << xdg.value_or("(unset)");
        auto st = stat_of(*dir);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

// Another user can create names in the shared temporary folder; what they put there changes nothing.
TEST_F(UserTempTest, TakesNoNameInTheSharedTemporaryFolder) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path squatted = t_.root() / "sys-tmp" / ("tallowick-" + std::to_string(::geteuid()));
    std::ofstream(squatted) << "taken";
    auto dir = user_temp_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, fallback());

    fs::path cache = t_.root() / "cache";
    ScopedEnv xdg_cache("XDG_CACHE_HOME", cache.string());
    auto in_cache = user_temp_dir();
    ASSERT_TRUE(in_cache.ok()) << in_cache.error();
    EXPECT_EQ(*in_cache, cache / "tallowick-runtime");
    EXPECT_EQ(stat_of(*in_cache).st_mode & 07777, 0700u);
}

TEST_F(UserTempTest, RefusesAFolderThatIsNotPrivate) {
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    fs::path mine = t_.root() / "mine";
    fs::create_directory(mine);
    fs::permissions(mine, fs::perms::owner_all);

    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"open to others",
         [&] {
             fs::create_directory(fallback());
             fs::permissions(fallback(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
         }},
        {"writable by group",
         [&] {
             fs::create_directory(fallback());
             fs::permissions(fallback(), fs::perms::owner_all | fs::perms::group_write);
         }},
        {"a link to a private folder", [&] { fs::create_directory_symlink(mine, fallback()); }},
        {"a file", [&] { std::ofstream(fallback()) << "x"; }},
    };
    for (const auto& c : cases) {
        c.prepare();
        auto dir = user_temp_dir();
        EXPECT_FALSE(dir.ok()) << c.what;
        fs::remove_all(fallback());
    }
}

TEST_F(UserTempTest, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    fs::create_directory(fallback());
    fs::permissions(fallback(), fs::perms::owner_all);
    ASSERT_EQ(::chown(fallback().c_str(), 65534, 65534), 0);
    auto dir = user_temp_dir();
    ASSERT_FALSE(dir.ok());
    EXPECT_NE(dir.error().find("belongs to user 65534"), std::string::npos) << dir.error();

    // The same for a runtime folder of another user: it is passed over.
    fs::remove(fallback());
    fs::path runtime = t_.root() / "foreign-runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    ScopedEnv foreign("XDG_RUNTIME_DIR", runtime.string());
    auto fallback_dir = user_temp_dir();
    ASSERT_TRUE(fallback_dir.ok()) << fallback_dir.error();
    EXPECT_EQ(*fallback_dir, fallback());
}

}  // namespace
}  // namespace tw::permissions
