#include "config/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "config/identity.hpp"

namespace tw {

using config::kIdentifier;
namespace fs = std::filesystem;

Result<fs::path> app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kIdentifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return err("unknown path");
    return fs::path(home) / ".local" / "share" / kIdentifier;
}

Result<fs::path> ensure_app_data_dir() {
    auto dir = app_data_dir();
    if (!dir) return dir;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return err(os_error_text(ec));
    // Made the user's alone; a folder that cannot be changed (a read-only file system) is still the folder, and
    // what cannot be written there fails where it is written.
    const auto status = fs::status(*dir, ec);
    if (!ec && (status.permissions() & fs::perms::all) != fs::perms::owner_all) {
        fs::permissions(*dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) log_line("[tallowick]", "could not make " + dir->string() + " private: " + os_error_text(ec));
    }
    return dir;
}

namespace {

constexpr fs::perms kOthers = fs::perms::group_all | fs::perms::others_all;

// Takes the group's and others' rights from one entry that is no link.
void tighten(const fs::path& path, const fs::file_status& status) {
    if (fs::is_symlink(status) || (status.permissions() & kOthers) == fs::perms::none) return;
    std::error_code ec;
    fs::permissions(path, kOthers, fs::perm_options::remove | fs::perm_options::nofollow, ec);
    if (ec) log_line("[tallowick]", "could not make " + path.string() + " private: " + os_error_text(ec));
}

}  // namespace

void tighten_private_folder(const fs::path& dir) {
    std::error_code ec;
    auto status = fs::symlink_status(dir, ec);
    if (ec || !fs::is_directory(status)) return;
    // The folder first: once it is closed, nobody else can reach or swap what is inside while it is walked.
    tighten(dir, status);
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        auto entry_status = it->symlink_status(ec);
        if (ec) break;
        tighten(it->path(), entry_status);
    }
    if (ec) log_line("[tallowick]", "could not go through " + dir.string() + ": " + os_error_text(ec));
}

void tighten_app_data_dir() {
    if (auto dir = app_data_dir()) tighten_private_folder(*dir);
}

}  // namespace tw
