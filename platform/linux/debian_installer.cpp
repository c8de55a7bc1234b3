#include "linux/debian_installer.hpp"

#include <unistd.h>

#include <string_view>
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

// The privileged step's reason: its last line, without its name in front.
std::string last_line(const ProcessOutput& out) {
    std::string words = last_words(out);
    if (auto nl = words.rfind('\n'); nl != std::string::npos) words.erase(0, nl + 1);
    constexpr std::string_view kName = "install-update: ";
    if (words.starts_with(kName)) words.erase(0, kName.size());
    return words;
}

class DebianInstaller : public Installer {
  public:
    DebianInstaller(std::shared_ptr<Processes> processes, DebianInstallerOptions options)
        : processes_(std::move(processes)), options_(std::move(options)) {}

    std::string update_target() const override { return std::string("linux-") + machine() + "-deb"; }

    Result<void> hand_over(const std::filesystem::path& file, const UpdatePackage& package) override {
        if (!file.is_absolute()) return err("the update package's path is not absolute: " + file.string());
        if (::access(options_.helper.c_str(), X_OK) != 0)
            return err("the update cannot be installed here: " + options_.helper +
                       " is missing (it comes with the tallowick package)");
        ProcessOptions options;
        options.time_limit = kInstallLimit;
        options.output_tail = 4096;
        log_line("[updater]", "installing " + file.string() + " (" + package.version + ") through pkexec");
        auto ran = processes_->run(options_.pkexec, {options_.helper, file.string(), package.version,
                                                     package.signature},
                                   options);
        if (!ran) return err("failed to run pkexec (" + options_.pkexec + "): " + ran.error());
        if (ran->timed_out) return err("the update was not installed within 30 minutes");
        const ExitStatus& status = ran->status;
        if (status.kind == ExitStatus::Kind::exited && status.value == kDismissed)
            return err("the update was not installed: the administrator's password was not given");
        if (status.kind == ExitStatus::Kind::exited && status.value == kNotAuthorized)
            return err("the update was not installed: pkexec could not get the administrator's permission (" +
                       last_words(*ran) + ")");
        if (!status.success())
            return err("the update was not installed (" + describe(status) + "): " + last_line(*ran));
        std::error_code ec;
        std::filesystem::remove(file, ec);
        std::filesystem::remove(file.parent_path(), ec);  // only when nothing else is in it
        return {};
    }

  private:
    std::shared_ptr<Processes> processes_;
    DebianInstallerOptions options_;
};

}  // namespace

std::shared_ptr<Installer> make_debian_installer(std::shared_ptr<Processes> processes,
                                                 DebianInstallerOptions options) {
    return std::make_shared<DebianInstaller>(std::move(processes), std::move(options));
}

}  // namespace tw::platform::linux_desktop
