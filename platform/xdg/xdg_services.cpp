#include "xdg/xdg_services.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/os_error.hpp"
#include "xdg/desktop_entry.hpp"

namespace tw::platform::xdg {

namespace {

// RFC 3986's scheme characters, in lower case as MIME types are written.
bool plain_scheme(const std::string& scheme) {
    if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z') return false;
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
    return true;
}

// The output of a program that failed, for an error text: its standard error, else its standard output.
std::string failure_words(const ProcessOutput& out) {
    std::string words = out.stderr_bytes.empty() ? out.stdout_bytes : out.stderr_bytes;
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
    return words;
}

// The system's data folders, as the XDG base directory specification says.
std::vector<std::filesystem::path> data_dirs() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string_view list = value != nullptr && *value != '\0' ? value : "/usr/local/share:/usr/share";
    std::vector<std::filesystem::path> dirs;
    while (!list.empty()) {
        const auto colon = list.find(':');
        auto item = list.substr(0, colon);
        while (item.size() > 1 && item.back() == '/') item.remove_suffix(1);
        if (!item.empty() && item.front() == '/') dirs.emplace_back(item);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return dirs;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

class XdgUrlSchemes : public UrlSchemes {
  public:
    XdgUrlSchemes(std::shared_ptr<Processes> processes, InstalledProgram installed)
        : processes_(std::move(processes)), installed_(std::move(installed)) {}

    Result<void> register_handler(const std::string& scheme, const std::string& name,
                                  const std::filesystem::path& executable) override {
        if (!plain_scheme(scheme)) return err("not a URL scheme that a desktop entry can name: " + scheme);
        const std::string id = scheme + "-url-handler.desktop";
        const std::string mime = "x-scheme-handler/" + scheme;
        if (auto program = installed_program()) {
            // A development build leaves the links to the installed program.
            if (!same_file(executable, *program)) return {};
            auto dir = data_home();
            if (!dir) return std::move(dir).take_error();
            std::error_code ec;
            const auto own = *dir / "applications" / id;
            std::filesystem::remove(own, ec);
            if (ec) return err("failed to remove " + own.string() + ": " + os_error_text(ec));
            return make_default(installed_.entry, mime);
        }
        auto exec = exec_value(executable, {});
        if (!exec) return std::move(exec).take_error();
        auto dir = data_home();
        if (!dir) return std::move(dir).take_error();
        std::string text =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=" +
            string_value(name) +
            "\n"
            "Comment=" +
            string_value("Opens " + scheme + ":// links") +
            "\n"
            "Exec=" +
            *exec +
            " %u\n"
            "Icon=" +
            string_value(executable.filename().string()) +
            "\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=" +
            mime + ";\n";
        if (auto written = write_entry(*dir / "applications" / id, text); !written) return written;
        return make_default(id, mime);
    }

  private:
    // The installed program when the package's entry is in one of the system's data folders.
    std::optional<std::filesystem::path> installed_program() const {
        for (const auto& dir : data_dirs()) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(dir / "applications" / installed_.entry, ec))
                return dir.parent_path() / installed_.program;
        }
        return std::nullopt;
    }

    Result<void> make_default(const std::string& id, const std::string& mime) {
        ProcessOptions options;
        options.time_limit = std::chrono::seconds(20);
        options.output_limit = 64 * 1024;
        auto ran = processes_->run("xdg-mime", {"default", id, mime}, options);
        if (!ran) return err("failed to run xdg-mime: " + ran.error());
        if (ran->timed_out) return err("xdg-mime default " + id + " " + mime + " did not end within 20 s");
        if (!ran->status.success())
            return err("xdg-mime default " + id + " " + mime + " failed (" + describe(ran->status) +
                       "): " + failure_words(*ran));
        return {};
    }

    std::shared_ptr<Processes> processes_;
    InstalledProgram installed_;
};

class XdgAutostart : public Autostart {
  public:
    XdgAutostart(std::string name, std::string desktop_id, std::filesystem::path executable)
        : name_(std::move(name)), desktop_id_(std::move(desktop_id)), executable_(std::move(executable)) {}

    Result<void> enable(const std::vector<std::string>& args) override {
        auto exec = exec_value(executable_, args);
        if (!exec) return std::move(exec).take_error();
        auto file = entry();
        if (!file) return std::move(file).take_error();
        return write_entry(*file,
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=" +
                               string_value(name_) +
                               "\n"
                               "Exec=" +
                               *exec +
                               "\n"
                               "Icon=" +
                               string_value(executable_.filename().string()) +
                               "\n"
                               "Terminal=false\n"
                               "X-GNOME-Autostart-enabled=true\n");
    }

    Result<void> disable() override {
        auto file = entry();
        if (!file) return std::move(file).take_error();
        std::error_code ec;
        std::filesystem::remove(*file, ec);
        if (ec) return err("failed to remove " + file->string() + ": " + os_error_text(ec));
        return {};
    }

    Result<bool> is_enabled() override {
        auto file = entry();
        if (!file) return std::move(file).take_error();
        auto keys = read_entry(*file);
        if (!keys) return false;
        auto is = [&](const char* key, const char* value) {
            auto it = keys->find(key);
            return it != keys->end() && it->second == value;
        };
        return !is("Hidden", "true") && !is("X-GNOME-Autostart-enabled", "false");
    }

  private:
    Result<std::filesystem::path> entry() const {
        auto dir = config_home();
        if (!dir) return dir;
        return *dir / "autostart" / (desktop_id_ + ".desktop");
    }

    std::string name_;
    std::string desktop_id_;
    std::filesystem::path executable_;
};

}  // namespace

std::shared_ptr<UrlSchemes> make_url_schemes(std::shared_ptr<Processes> processes, InstalledProgram installed) {
    return std::make_shared<XdgUrlSchemes>(std::move(processes), std::move(installed));
}

std::shared_ptr<Autostart> make_autostart(std::string name, std::string desktop_id,
                                          std::filesystem::path executable) {
    return std::make_shared<XdgAutostart>(std::move(name), std::move(desktop_id), std::move(executable));
}

}  // namespace tw::platform::xdg
