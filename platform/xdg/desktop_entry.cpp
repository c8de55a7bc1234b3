#include "xdg/desktop_entry.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/os_error.hpp"
#include "base/text.hpp"

namespace tw::platform::xdg {

namespace {

Result<std::filesystem::path> home() {
    if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h);
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return std::filesystem::path(pw->pw_dir);
    return err("the home folder is unknown (HOME is not set)");
}

// The folder a base-directory variable names, when it is an absolute path (XDG base directories ignore
// relative ones), else the default under the home folder.
Result<std::filesystem::path> base_dir(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
    auto h = home();
    if (!h) return h;
    return *h / fallback;
}

// The characters that make an argument of an Exec line need double quotes.
bool reserved(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '"':
        case '\'':
        case '\\':
        case '>':
        case '<':
        case '~':
        case '|':
        case '&':
        case ';':
        case '$':
        case '*':
        case '?':
        case '#':
        case '(':
        case ')':
        case '`':
            return true;
        default:
            return false;
    }
}

Result<std::string> exec_argument(const std::string& arg) {
    for (unsigned char c : arg)
        if (c < 0x20 || c == 0x7f)
            return err("a desktop entry cannot start a program with a control character in its command line");
    if (utf8_lossy(arg) != arg)
        return err("a desktop entry cannot hold text that is not UTF-8: " + utf8_lossy(arg));
    bool quote = arg.empty();
    for (char c : arg) quote = quote || reserved(c);
    std::string out;
    if (quote) out += '"';
    for (char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

}  // namespace

Result<std::filesystem::path> data_home() {
    return base_dir("XDG_DATA_HOME", ".local/share");
}
Result<std::filesystem::path> config_home() {
    return base_dir("XDG_CONFIG_HOME", ".config");
}

Result<std::string> exec_value(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::string line;
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    for (const auto& word : words) {
        auto quoted = exec_argument(word);
        if (!quoted) return quoted;
        if (!line.empty()) line += ' ';
        line += *quoted;
    }
    // The file's own string escape comes on top of the quoting: a backslash is written twice.
    std::string escaped;
    for (char c : line) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Result<void> write_entry(const std::filesystem::path& file, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return err("failed to create " + file.parent_path().string() + ": " + os_error_text(ec));
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return err("failed to write " + file.string() + ": " + os_error_text(errno));
    auto fail = [&](int code) -> Result<void> {
        ::close(fd);
        ::unlink(temp.c_str());
        return err("failed to write " + file.string() + ": " + os_error_text(code));
    };
    if (::fchmod(fd, 0644) != 0) return fail(errno);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return err("failed to write " + file.string() + ": " + os_error_text(code));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return err("failed to write " + file.string() + ": " + os_error_text(code));
    }
    return {};
}

std::optional<std::map<std::string, std::string>> read_entry(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::map<std::string, std::string> keys;
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (!in_group || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        size_t start = eq + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        std::string value;
        for (size_t i = start; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 == line.size()) {
                value += line[i];
                continue;
            }
            switch (char next = line[++i]) {
                case 's':
                    value += ' ';
                    break;
                case 'n':
                    value += '\n';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case '\\':
                    value += '\\';
                    break;
                default:
                    value += '\\';
                    value += next;
            }
        }
        keys.emplace(std::move(key), std::move(value));
    }
    return keys;
}

}  // namespace tw::platform::xdg
