#include "permissions/fs_scope.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <system_error>

#include "permissions/grant.hpp"

namespace tw::permissions {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxSymlinks = 40;

// The physical form of an absolute path: every symbolic link resolved and "." and ".." applied to the folder
// they are in, component by component, as the kernel walks it. Components that do not exist are kept as
// written. (std::filesystem::weakly_canonical is not enough: it stops resolving at the first missing
// component, so "dir/missing/../link" would keep "link" unresolved.) Nothing when the path is relative or a
// component cannot be examined.
std::optional<fs::path> resolve(const fs::path& path) {
    if (path.empty() || !path.is_absolute()) return std::nullopt;
    const fs::path relative = path.relative_path();
    std::deque<fs::path> todo(relative.begin(), relative.end());
    fs::path out = path.root_path();
    int links = 0;
    while (!todo.empty()) {
        fs::path part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out = out.parent_path();
            continue;
        }
        fs::path next = out / part;
        std::error_code ec;
        fs::file_status st = fs::symlink_status(next, ec);
        if (st.type() == fs::file_type::not_found) {
            out = std::move(next);
            continue;
        }
        if (ec) return std::nullopt;
        if (!fs::is_symlink(st)) {
            out = std::move(next);
            continue;
        }
        if (++links > kMaxSymlinks) return std::nullopt;
        fs::path target = fs::read_symlink(next, ec);
        if (ec || target.empty()) return std::nullopt;
        if (target.is_absolute()) out = target.root_path();
        auto rel = target.relative_path();
        todo.insert(todo.begin(), rel.begin(), rel.end());
    }
    return out;
}

bool matches(const fs::path& path, const fs::path& root, ScopeReach reach) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    auto depth = std::distance(p, path.end());
    switch (reach) {
        case ScopeReach::itself:
            return depth == 0;
        case ScopeReach::children:
            return depth == 1;
        case ScopeReach::descendants:
            return depth >= 1;
    }
    return false;
}

bool any_matches(std::span<const ScopePattern> patterns, const fs::path& path,
                 const std::optional<fs::path>& app_data, const std::optional<fs::path>& temp) {
    for (const auto& pattern : patterns) {
        const auto& root = pattern.base == ScopeBase::app_data ? app_data : temp;
        if (root && matches(path, *root, pattern.reach)) return true;
    }
    return false;
}

std::string errno_text(int e) {
    return std::strerror(e);
}

// A folder of this user alone: a real folder (not a link), owned by the effective user, with no permission
// for group or others.
Result<void> check_private_dir(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return err("cannot examine " + dir.string() + ": " + errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return err(dir.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        return err(dir.string() + " belongs to user " + std::to_string(st.st_uid) + ", not to this user");
    if ((st.st_mode & 077) != 0) return err(dir.string() + " is open to other users");
    return {};
}

Result<fs::path> ensure_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return err("cannot create " + dir.string() + ": " + errno_text(errno));
    if (auto checked = check_private_dir(dir); !checked) return std::move(checked).take_error();
    return dir;
}

}  // namespace

std::optional<fs::path> fs_scoped_path(const fs::path& requested, const ScopeDirs& dirs) {
    auto path = resolve(requested);
    if (!path) return std::nullopt;
    auto app_data = resolve(dirs.app_data);
    auto temp = resolve(dirs.temp);
    if (any_matches(dirs.deny, *path, app_data, temp)) return std::nullopt;
    if (!any_matches(dirs.allow, *path, app_data, temp)) return std::nullopt;
    return path;
}

bool fs_path_allowed(const fs::path& requested, const ScopeDirs& dirs) {
    return fs_scoped_path(requested, dirs).has_value();
}

namespace {

// The user's cache folder: $XDG_CACHE_HOME when it is absolute, else ".cache" in the home folder ($HOME, else
// the user database's entry).
std::optional<fs::path> cache_home() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* pw = ::getpwuid(::geteuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || !fs::path(home).is_absolute()) return std::nullopt;
    return fs::path(home) / ".cache";
}

}  // namespace

Result<fs::path> user_temp_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        fs::path base(runtime);
        if (base.is_absolute() && check_private_dir(base).ok()) return ensure_private_dir(base / "tallowick");
    }
    // Not the shared temporary folder: another user could take a name there first.
    auto cache = cache_home();
    if (!cache) return err("no home folder for the private runtime folder");
    std::error_code ec;
    fs::create_directories(*cache, ec);
    if (ec) return err("cannot create " + cache->string() + ": " + ec.message());
    return ensure_private_dir(*cache / "tallowick-runtime");
}

}  // namespace tw::permissions
