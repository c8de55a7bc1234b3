#include "linux/debian_installer.hpp"

#include <unistd.h>

#include <system_error>

#include "base/log.hpp"
#include "base/os_error.hpp"

namespace tw::platform::linux_desktop {

namespace {

// The administrator may take a while to type the password, and apt-get to unpack.
constexpr auto kInstallLimit = std::chrono::minutes(30);
// pkexec's own exit codes: the dialog was dismissed; no authorisation (no agent, not allowed).
constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;

const char* machine() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#else
    return "unknown";
#endif
}

// The last words of a program that failed, without trailing blank lines.
std::string last_words(const ProcessOutput& out) {
    std::string words = out.stderr_bytes;
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
    if (words.empty()) words = out.stdout_bytes;
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
    return words;
}

class DebianInstaller : public Installer {
  public:
    DebianInstaller(std::shared_ptr<Processes> processes, DebianInstallerOptions options)
        : processes_(std::move(processes)), options_(std::move(options)) {}

    std::string update_target() const override { return std::string("linux-") + machine() + "-deb"; }

    Result<void> hand_over(const std::filesystem::path& file) override {
        if (!file.is_absolute()) return err("the update package's path is not absolute: " + file.string());
        std::filesystem::path package = file;
        if (package.extension() != ".deb") {
            package += ".deb";
            std::error_code ec;
            std::filesystem::rename(file, package, ec);
            if (ec)
                return err("failed to name the update package " + package.string() + ": " +
                           os_error_text(ec));
        }
        auto installed = install(package);
        if (!installed && package != file) {
            // Back under the name it was handed over with, where the updater offers it for another try.
            std::error_code ec;
            std::filesystem::rename(package, file, ec);
        }
        return installed;
    }

  private:
    Result<void> install(const std::filesystem::path& package) {
        ProcessOptions options;
        options.time_limit = kInstallLimit;
        options.output_tail = 4096;
        log_line("[updater]", "installing " + package.string() + " with apt-get through pkexec");
        auto ran =
            processes_->run(options_.pkexec, {options_.apt_get, "install", "-y", package.string()}, options);
        if (!ran) return err("failed to run pkexec (" + options_.pkexec + "): " + ran.error());
        if (ran->timed_out) return err("the update was not installed within 30 minutes");
        const ExitStatus& status = ran->status;
        if (status.kind == ExitStatus::Kind::exited && status.value == kDismissed)
            return err("the update was not installed: the administrator's password was not given");
        if (status.kind == ExitStatus::Kind::exited && status.value == kNotAuthorized)
            return err("the update was not installed: pkexec could not get the administrator's permission (" +
                       last_words(*ran) + ")");
        if (!status.success())
            return err("apt-get could not install the update (" + describe(status) +
                       "): " + last_words(*ran));
        std::error_code ec;
        std::filesystem::remove(package, ec);
        std::filesystem::remove(package.parent_path(), ec);  // only when nothing else is in it
        return {};
    }

    std::shared_ptr<Processes> processes_;
    DebianInstallerOptions options_;
};

}  // namespace

std::shared_ptr<Installer> make_debian_installer(std::shared_ptr<Processes> processes,
                                                 DebianInstallerOptions options) {
    return std::make_shared<DebianInstaller>(std::move(processes), std::move(options));
}

}  // namespace tw::platform::linux_desktop
