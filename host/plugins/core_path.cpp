// The "path" command group: the user's and the application's folders, and operations on path texts with "/"
// as the separator. The text operations touch no file: "." and ".." are resolved by their names alone.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "base/json_write.hpp"
#include "host/plugins/core.hpp"
#include "permissions/fs_scope.hpp"

namespace tw::host {

namespace {

using commands::Entry;

// ---- path texts ----

bool absolute(std::string_view p) {
    return !p.empty() && p.front() == '/';
}

// The components of `p` with "." dropped and ".." taking away the component before it; a ".." that has
// nothing to take away stays when `above_root` (a relative path), else it is dropped. Joined with "/".
std::string resolve_dots(std::string_view p, bool above_root) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (above_root)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// Repeated separators become one, "." and ".." are resolved; a trailing separator stays; "" is ".".
std::string normalize(std::string_view p) {
    if (p.empty()) return ".";
    bool root = absolute(p), trailing = p.back() == '/';
    std::string out = resolve_dots(p, !root);
    if (out.empty()) {
        if (root) return "/";
        return trailing ? "./" : ".";
    }
    if (trailing) out += '/';
    return root ? "/" + out : out;
}

// The non-empty texts joined with "/" and normalized; "." when there are none.
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& p : paths) {
        if (p.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += p;
    }
    return joined.empty() ? "." : normalize(joined);
}

// From the last text back to the first absolute one, on top of the current folder when none is absolute;
// normalized, without a trailing separator.
Result<std::string> resolve(const std::vector<std::string>& paths) {
    std::string acc;
    bool root = false;
    for (auto it = paths.rbegin(); it != paths.rend() && !root; ++it) {
        if (it->empty()) continue;
        acc = *it + "/" + acc;
        root = absolute(*it);
    }
    if (!root) {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (ec) return err(ec.message());
        acc = cwd.string() + "/" + acc;
        root = absolute(cwd.string());
    }
    std::string out = resolve_dots(acc, !root);
    if (root) return "/" + out;
    return out.empty() ? "." : out;
}

// The last component, trailing separators ignored.
std::string_view last_component(std::string_view p) {
    size_t end = p.size();
    while (end > 0 && p[end - 1] == '/') --end;
    if (end == 0) return {};
    size_t start = p.rfind('/', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    return p.substr(start, end - start);
}

// The last component without `ext` when it ends with it and is more than it.
std::string basename(std::string_view p, const std::optional<std::string>& ext) {
    std::string_view base = last_component(p);
    if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext))
        base.remove_suffix(ext->size());
    return std::string(base);
}

// Everything before the last component, trailing separators taken off: "/" for a component at the root,
// "." for a lone relative one.
std::string dirname(std::string_view p) {
    if (p.empty()) return ".";
    bool root = p.front() == '/';
    size_t end = std::string_view::npos;
    bool in_separators = true;
    for (size_t i = p.size() - 1; i >= 1; --i) {
        if (p[i] == '/') {
            if (!in_separators) {
                end = i;
                break;
            }
        } else {
            in_separators = false;
        }
    }
    if (end == std::string_view::npos) return root ? "/" : ".";
    while (end > 1 && p[end - 1] == '/') --end;
    if (root && end == 1) return "/";
    return std::string(p.substr(0, end));
}

// From the last "." of the last component on, when that component has a "." after its first character;
// otherwise "" (so "file.tar.gz" has ".gz", ".profile" and ".." have none, "file." has ".").
std::string extname(std::string_view p) {
    std::string_view base = last_component(p);
    if (base == "..") return "";
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return std::string(base.substr(dot));
}

// ---- folders ----

// The folders pages name by number, in the page API's numbering.
enum class BaseDirectory : uint32_t {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

constexpr const char* kUnknownPath = "unknown path";

Result<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return err(kUnknownPath);
    return std::filesystem::path(home);
}

// An XDG base folder: the variable when it holds an absolute path, else the folder under the home.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* under_home) {
    const char* v = std::getenv(variable);
    if (v && *v && absolute(v)) return std::filesystem::path(v);
    auto home = home_dir();
    if (!home) return home;
    return *home / under_home;
}

// A user folder from "user-dirs.dirs" in the configuration folder (XDG_DOCUMENTS_DIR="$HOME/Documents", ...),
// else the folder of the usual name under the home.
Result<std::filesystem::path> user_dir(std::string_view key, const char* usual_name) {
    auto home = home_dir();
    if (!home) return home;
    if (auto config = xdg_dir("XDG_CONFIG_HOME", ".config")) {
        std::ifstream in(*config / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (line.starts_with('#') || eq == std::string::npos ||
                std::string_view(line).substr(0, eq) != key)
                continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (value == "$HOME") return *home;
            if (value.starts_with("$HOME/")) return *home / value.substr(6);
            if (absolute(value)) return std::filesystem::path(value);
        }
    }
    return *home / usual_name;
}

// The application's data folder: the user's data folder joined with the application's identifier.
Result<std::filesystem::path> app_data(const AppHandle& app) {
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!data) return data;
    return *data / app.context().config.identifier;
}

Result<std::filesystem::path> base_directory(const AppHandle& app, BaseDirectory dir) {
    using D = BaseDirectory;
    switch (dir) {
        case D::Audio:
            return user_dir("XDG_MUSIC_DIR", "Music");
        case D::Cache:
            return xdg_dir("XDG_CACHE_HOME", ".cache");
        case D::Config:
            return xdg_dir("XDG_CONFIG_HOME", ".config");
        case D::Data:
        case D::LocalData:
            return xdg_dir("XDG_DATA_HOME", ".local/share");
        case D::Document:
            return user_dir("XDG_DOCUMENTS_DIR", "Documents");
        case D::Download:
            return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
        case D::Picture:
            return user_dir("XDG_PICTURES_DIR", "Pictures");
        case D::Public:
            return user_dir("XDG_PUBLICSHARE_DIR", "Public");
        case D::Video:
            return user_dir("XDG_VIDEOS_DIR", "Videos");
        case D::Resource:
            return app.resource_dir();
        case D::Temp:
            return permissions::user_temp_dir();
        case D::AppConfig:
        case D::AppData:
        case D::AppLocalData:
            return app_data(app);
        case D::AppCache: {
            auto cache = xdg_dir("XDG_CACHE_HOME", ".cache");
            if (!cache) return cache;
            return *cache / app.context().config.identifier;
        }
        case D::AppLog: {
            auto data = app_data(app);
            if (!data) return data;
            return *data / "logs";
        }
        case D::Desktop:
            return user_dir("XDG_DESKTOP_DIR", "Desktop");
        case D::Executable: {
            auto home = home_dir();
            if (!home) return home;
            return *home / ".local/bin";
        }
        case D::Font: {
            auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
            if (!data) return data;
            return *data / "fonts";
        }
        case D::Home:
            return home_dir();
        case D::Runtime: {
            const char* v = std::getenv("XDG_RUNTIME_DIR");
            if (v && *v && absolute(v)) return std::filesystem::path(v);
            return err(kUnknownPath);
        }
        case D::Template:
            return user_dir("XDG_TEMPLATES_DIR", "Templates");
    }
    return err(kUnknownPath);
}

// ---- commands ----

Result<std::string> resolve_directory(Invocation& inv, std::string_view command) {
    auto number = arg<uint32_t>(inv, command, "directory");
    if (number < 1 || number > 23)
        throw ArgError{"invalid args `directory` for command `" + std::string(command) +
                       "`: invalid value: integer `" + std::to_string(number) +
                       "`, expected a base directory from 1 to 23"};
    auto sub = arg<std::optional<std::string>>(inv, command, "path");
    auto dir = base_directory(inv.handle(), static_cast<BaseDirectory>(number));
    if (!dir) return std::move(dir).take_error();
    if (!sub) return json::encode(dir->string());
    return json::encode(join({dir->string(), *sub}));
}

Result<std::string> join_command(Invocation& inv, std::string_view command) {
    return json::encode(join(arg<std::vector<std::string>>(inv, command, "paths")));
}

Result<std::string> resolve_command(Invocation& inv, std::string_view command) {
    auto out = resolve(arg<std::vector<std::string>>(inv, command, "paths"));
    if (!out) return std::move(out).take_error();
    return json::encode(*out);
}

template <auto Op>
Result<std::string> text_command(Invocation& inv, std::string_view command) {
    return json::encode(Op(arg<std::string>(inv, command, "path")));
}

Result<std::string> basename_command(Invocation& inv, std::string_view command) {
    auto path = arg<std::string>(inv, command, "path");
    return json::encode(basename(path, arg<std::optional<std::string>>(inv, command, "ext")));
}

constexpr Entry kPathCommands[] = {
    {"basename", &basename_command},
    {"dirname", &text_command<[](const std::string& p) { return dirname(p); }>},
    {"extname", &text_command<[](const std::string& p) { return extname(p); }>},
    {"is_absolute", &text_command<[](const std::string& p) { return absolute(p); }>},
    {"join", &join_command},
    {"normalize", &text_command<[](const std::string& p) { return normalize(p); }>},
    {"resolve", &resolve_command},
    {"resolve_directory", &resolve_directory},
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() {
    return std::make_unique<commands::TablePlugin>("path", kPathCommands);
}

}  // namespace tw::host
